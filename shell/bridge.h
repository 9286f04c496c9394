// The page bridge's pure half: the page-side script, the message format between page and back
// end, and the origin rule. No GTK, so it is unit-tested alone.
//
// Messages: the page posts one JSON text per message, {"token", "kind", ...}. The token is made
// fresh for every run and exists only inside the bridge script that the shell installs in its
// own top-level document, so a message without it did not come from our page and is not
// answered. kind "call" carries "name" and "args" (an array) and is answered with a JSON text,
// {"value": ...} or {"error": "..."}; kind "ready" says that the page's scripts have run and its
// first subscriptions are in place, so queued events can be delivered.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell::bridge {

/// The page's origin: a custom scheme served from the embedded tree.
inline constexpr std::string_view kScheme = "vantelio";
inline constexpr std::string_view kOrigin = "vantelio://app";
inline constexpr std::string_view kStartUri = "vantelio://app/";
/// The name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kHandlerName = "vantelio";

/// True when `uri` belongs to the page's own origin (exactly kOrigin: no other host, port or
/// user info).
bool isOwnOrigin(std::string_view uri);

struct Call {
    std::string name;
    nlohmann::json args;
};
struct Ready {};
using Message = std::variant<Call, Ready>;

struct Refusal {
    /// False when the message is not from our page (no valid token): it gets no answer at all.
    bool answer = false;
    std::string text;
};

/// Reads one posted message. Errors say whether the message deserves an answer.
std::expected<Message, Refusal> parseMessage(std::string_view text, std::string_view token);

/// The reply text for a finished call.
std::string encodeReply(const std::expected<nlohmann::json, std::string>& result);

/// The script that installs window.bindings (one function per binding path) and
/// window.shellEvents in the page, before any of the page's own scripts run.
std::string pageScript(const std::vector<std::string>& bindingPaths, std::string_view token);

/// One event on its way to the page.
struct Event {
    std::string name;
    nlohmann::json::array_t data;
};

/// The script that delivers `events` to the page's subscriptions, in order.
std::string deliveryScript(const std::vector<Event>& events);

/// JSON text that never throws: invalid UTF-8 in strings becomes U+FFFD.
std::string dumpJson(const nlohmann::json& value);

/// A fresh random token (hex) for one run.
std::string makeToken();

}  // namespace shell::bridge
