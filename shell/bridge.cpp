/*
 * Defines the message protocol between the page and the back end. A script placed in the page
 * turns each bound path into a function that posts JSON, and the parser here checks such a message
 * and sorts it into a call, a ready signal or a refusal. Replies and events travel back as JSON
 * that the same script unpacks. The script and the parser must be given the same token, or every
 * message is refused. The functions keep no state of their own; the page side holds the event
 * subscriptions.
 */
#include "shell/bridge.h"

#include <sys/random.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace shell::bridge {

namespace {

using nlohmann::json;

// The page side. Everything it relies on is captured before the page's own scripts run, so a
// page that replaces JSON or Promise methods later cannot bend the bridge. Placeholders:
// @TOKEN@ and @PATHS@ (JSON literals) and @HANDLER@ (the message handler's name).
constexpr std::string_view kPageScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const report = typeof reportError === 'function' ? reportError : (e) => console.error(e);
  const TOKEN = @TOKEN@;
  const PATHS = @PATHS@;

  const text = (e) => String(e && typeof e === 'object' && 'message' in e ? e.message : e);

  // JSON text must be Unicode: a string with a lone UTF-16 surrogate has no UTF-8 form, so the
  // back end could not read the message. Such arguments are refused here, with a reason.
  const isWellFormed = String.prototype.isWellFormed;
  const loneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?:^|[^\ud800-\udbff])[\udc00-\udfff]/;
  const test = RegExp.prototype.test;
  const unicode = (s) => (isWellFormed ? isWellFormed.call(s) : !test.call(loneSurrogate, s));
  function onlyUnicode(key, value) {
    if (!unicode(key) || (typeof value === 'string' && !unicode(value)))
      throw new TypeError('a string holds a lone UTF-16 surrogate');
    return value;
  }

  function call(name, args) {
    let message;
    try {
      message = stringify({ token: TOKEN, kind: 'call', name, args }, onlyUnicode);
    } catch (e) {
      return Promise.reject(name + ': arguments cannot be sent: ' + text(e));
    }
    return post(message).then(
      (reply) => {
        let r;
        try {
          r = parse(reply);
        } catch (e) {
          r = null;
        }
        if (r === null || typeof r !== 'object') throw name + ': the back end gave no answer';
        if (hasOwn.call(r, 'error')) throw String(r.error);
        return r.value;
      },
      (e) => { throw text(e); });
  }

  const bindings = {};
  for (const path of PATHS) {
    const parts = path.split('.');
    const last = parts.pop();
    let node = bindings;
    for (const part of parts) {
      if (!hasOwn.call(node, part)) node[part] = {};
      node = node[part];
    }
    node[last] = (...args) => call(path, args);
  }
  const deepFreeze = (o) => { for (const v of Object.values(o)) if (typeof v === 'object') deepFreeze(v); return freeze(o); };
  define(window, 'bindings', { value: deepFreeze(bindings), enumerable: true });

  const subscriptions = new Map();
  function unsubscribe(name, sub) {
    sub.active = false;
    const list = subscriptions.get(name);
    if (!list) return;
    const i = list.indexOf(sub);
    if (i >= 0) list.splice(i, 1);
    if (list.length === 0) subscriptions.delete(name);
  }
  function subscribe(name, callback, maxCount = -1) {
    if (typeof name !== 'string') throw new TypeError('shellEvents.subscribe: the name must be a string');
    if (typeof callback !== 'function') throw new TypeError('shellEvents.subscribe: the callback must be a function');
    if (!Number.isInteger(maxCount) || maxCount < -1)
      throw new TypeError('shellEvents.subscribe: maxCount must be -1 (unlimited) or a whole number of deliveries');
    const sub = { callback, left: maxCount, active: maxCount !== 0 };
    if (sub.active) {
      if (!subscriptions.has(name)) subscriptions.set(name, []);
      subscriptions.get(name).push(sub);
    }
    return () => unsubscribe(name, sub);
  }
  function deliver(events) {
    for (const [name, data] of events) {
      const list = subscriptions.get(name);
      if (!list) continue;
      for (const sub of list.slice()) {
        if (!sub.active) continue;
        if (sub.left > 0 && --sub.left === 0) unsubscribe(name, sub);
        try { sub.callback(...data); } catch (e) { report(e); }
      }
    }
  }
  define(window, 'shellEvents', { value: freeze({ subscribe }), enumerable: true });
  define(window, '__shellDeliver', { value: deliver });

  const ready = () => { post(stringify({ token: TOKEN, kind: 'ready' })).catch(() => {}); };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();
)JS";

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again and cannot loop. `what` must not be empty.
void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
        s.replace(pos, what.size(), with);
    }
}

}  // namespace

// A matching prefix is not enough, because a longer host name could begin with the same text. The
// next character must therefore end the origin: nothing, a path, a query or a fragment.
bool isOwnOrigin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) {
        return false;
    }
    auto rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The checks run from the outside in: object, token, kind, then the fields of a call. The flag in
// a refusal is false until the token has matched and true for errors found after that.
std::expected<Message, Refusal> parseMessage(std::string_view text, std::string_view token) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
    // next test covers both cases.
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) {
        return std::unexpected(Refusal{false, "not a message"});
    }
    // The type is tested before get_ref(), which throws on a value that is not a string. Nothing
    // else in the message is looked at until the token matches.
    auto t = message.find("token");
    if (t == message.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
        return std::unexpected(Refusal{false, "not from the page"});
    }

    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) {
        return std::unexpected(Refusal{true, "malformed message: kind must be a string"});
    }
    // A reference into `message`, valid only as long as that object is alive and unchanged.
    const auto& k = kind->get_ref<const std::string&>();
    // Other fields are ignored for this kind; the page sends it once its document has been parsed.
    if (k == "ready") {
        return Ready{};
    }
    if (k != "call") {
        return std::unexpected(Refusal{true, "malformed message: unknown kind \"" + k + "\""});
    }

    auto name = message.find("name");
    if (name == message.end() || !name->is_string()) {
        return std::unexpected(Refusal{true, "malformed call: name must be a string"});
    }
    // Only the container is checked here. The number and types of the arguments are left to the
    // bound handler.
    auto args = message.find("args");
    if (args == message.end() || !args->is_array()) {
        return std::unexpected(
            Refusal{true, name->get<std::string>() + ": arguments must be an array"});
    }
    // The arguments are moved out of the local message, which is not used again, so large ones are
    // not copied.
    return Call{name->get<std::string>(), std::move(*args)};
}

// Compact output with non-ASCII text left as UTF-8. Invalid UTF-8, which a file name can contain,
// is replaced by U+FFFD; the default handler would throw instead.
std::string dumpJson(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The reply has exactly one key, such as {"value":3} or {"error":"..."}. The page tests for
// "error" first and rejects its promise with that text; a null result is still sent as a value.
std::string encodeReply(const std::expected<json, std::string>& result) {
    if (result) {
        return dumpJson(json{{"value", *result}});
    }
    return dumpJson(json{{"error", result.error()}});
}

// Each value is inserted as JSON, which brings its own quotes and escapes and so forms a valid
// JavaScript literal. Later passes also scan text inserted by earlier ones, so the handler name
// and token must not contain a later placeholder; a token from makeToken() has only hex digits.
std::string pageScript(const std::vector<std::string>& bindingPaths, std::string_view token) {
    std::string script(kPageScript);
    replaceAll(script, "@HANDLER@", dumpJson(json(std::string(kHandlerName))));
    replaceAll(script, "@TOKEN@", dumpJson(json(std::string(token))));
    replaceAll(script, "@PATHS@", dumpJson(json(bindingPaths)));
    return script;
}

// Several events go out in one script and are delivered in the order of the vector. An empty
// vector gives an empty batch, which does nothing on the page.
std::string deliveryScript(const std::vector<Event>& events) {
    json batch = json::array();
    for (const auto& event : events) {
        // Built with an explicit array because nested braces holding a string and a value can be
        // read as an object's key and value. The page spreads event.data into the callback's
        // parameters, so it must be an array: [1,2] calls callback(1, 2).
        batch.push_back(json::array({event.name, event.data}));
    }
    // The function name must stay the same as the one the page script defines on window.
    return "window.__shellDeliver(" + dumpJson(batch) + ");";
}

// Draws 16 random bytes from the kernel and returns them as 32 lower-case hex digits, which need
// no escaping inside the script.
std::string makeToken() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // One call may deliver fewer bytes than asked for, so each round requests only the rest
        // and writes it behind what has already arrived.
        auto n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (auto b : bytes) {
        // The high half comes first: 0xA7 is 167, 167 >> 4 is 10 and 167 & 15 is 7, giving "a7".
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

}  // namespace shell::bridge
