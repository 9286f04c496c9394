// The bridge's message format and origin rule.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "shell/bridge.h"

namespace {

using nlohmann::json;
namespace bridge = shell::bridge;

// Checks the text that crosses between the page and the native side: which addresses count as the
// app's own, how incoming messages are parsed, and how replies, events and the page script are
// encoded. An incoming message must first carry the right token; only then are its kind, name and
// arguments judged, and only then does a failure earn an answer. The tests work on strings and
// JSON values alone and need no window.
TEST(Bridge, OwnOriginOnly) {
    for (const char* uri : {"vantelio://app", "vantelio://app/", "vantelio://app/about",
                            "vantelio://app/?q=1", "vantelio://app#x"}) {
        EXPECT_TRUE(bridge::isOwnOrigin(uri)) << uri;
    }
    // Several rows begin with the exact text of the own origin, so a plain prefix comparison would
    // accept them. After the host only the end, a slash or "#" is accepted above; a dot, port, "@"
    // or further letter makes another origin, and upper case does not match.
    for (const char* uri :
         {"vantelio://app.evil/", "vantelio://app:8080/", "vantelio://app@evil/",
          "vantelio://apps/", "vantelio://APP/", "https://app/", "http://vantelio://app/",
          "about:blank", "data:text/html,x", "file:///", "", "vantelio:app/"}) {
        EXPECT_FALSE(bridge::isOwnOrigin(uri)) << uri;
    }
}

TEST(Bridge, MessagesWithoutTheTokenGetNoAnswer) {
    const std::string token = "t0k3n";
    // The rows fail at different depths: no JSON, JSON that is no object, no token, a wrong token,
    // and a token of the wrong type. The last is a valid "ready" apart from its token.
    for (const char* text :
         {"", "not json", "42", "[]", "null", R"({"kind":"call","name":"x","args":[]})",
          R"({"token":"wrong","kind":"call","name":"x","args":[]})",
          R"({"token":5,"kind":"ready"})"}) {
        auto message = bridge::parseMessage(text, token);
        ASSERT_FALSE(message) << text;
        EXPECT_FALSE(message.error().answer) << text;
    }
}

TEST(Bridge, MalformedMessagesFromThePageAreRejectedWithAText) {
    const std::string token = "t0k3n";
    struct Case {
        const char* text;
        const char* error;
    };
    // Until the name is known the text starts with "malformed"; afterwards it starts with the
    // operation's name. Missing and non-array arguments get the same text.
    const Case cases[] = {
        {R"({"token":"t0k3n"})", "malformed message: kind must be a string"},
        {R"({"token":"t0k3n","kind":"poke"})", "malformed message: unknown kind \"poke\""},
        {R"({"token":"t0k3n","kind":"call","args":[]})", "malformed call: name must be a string"},
        {R"({"token":"t0k3n","kind":"call","name":7,"args":[]})",
         "malformed call: name must be a string"},
        {R"({"token":"t0k3n","kind":"call","name":"main.App.Greet"})",
         "main.App.Greet: arguments must be an array"},
        {R"({"token":"t0k3n","kind":"call","name":"main.App.Greet","args":"x"})",
         "main.App.Greet: arguments must be an array"},
    };
    for (const auto& c : cases) {
        auto message = bridge::parseMessage(c.text, token);
        ASSERT_FALSE(message) << c.text;
        EXPECT_TRUE(message.error().answer) << c.text;
        EXPECT_EQ(message.error().text, c.error) << c.text;
    }

    auto call = bridge::parseMessage(
        R"({"token":"t0k3n","kind":"call","name":"main.App.Greet","args":["W"]})", token);
    ASSERT_TRUE(call);
    // std::get throws on the wrong alternative, so the type is asserted before the fields are
    // read.
    ASSERT_TRUE(std::holds_alternative<bridge::Call>(*call));
    EXPECT_EQ(std::get<bridge::Call>(*call).name, "main.App.Greet");
    EXPECT_EQ(std::get<bridge::Call>(*call).args, json::array({"W"}));
    auto ready = bridge::parseMessage(R"({"token":"t0k3n","kind":"ready"})", token);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(std::holds_alternative<bridge::Ready>(*ready));
}

TEST(Bridge, RepliesAndEventsAreJsonEvenForInvalidUtf8) {
    // A null result still carries the "value" key, which keeps it distinct from an error reply.
    EXPECT_EQ(bridge::encodeReply(json(nullptr)), R"({"value":null})");
    EXPECT_EQ(bridge::encodeReply(std::unexpected(std::string("no \"way\""))),
              R"({"error":"no \"way\""})");
    // A file name need not be UTF-8; it must not break the reply.
    auto reply = bridge::encodeReply(json::array({std::string("a\xff")}));
    // The lone byte ff becomes U+FFFD, written ef bf bd in UTF-8, and the letter before it
    // survives.
    EXPECT_EQ(json::parse(reply)["value"][0], "a\xef\xbf\xbd");

    // Two events travel in one script call, in order, each as a pair of name and argument array.
    auto script = bridge::deliveryScript({{"burn:progress", {42}}, {"x", {"a", true}}});
    EXPECT_EQ(script, R"(window.__shellDeliver([["burn:progress",[42]],["x",["a",true]]]);)");
}

TEST(Bridge, PageScriptCarriesTheTokenAndTheBindingPaths) {
    auto script = bridge::pageScript({"main.App.Greet", "main.App.ListUSB"}, "abc123");
    EXPECT_NE(script.find(R"(const TOKEN = "abc123";)"), std::string::npos);
    EXPECT_NE(script.find(R"(const PATHS = ["main.App.Greet","main.App.ListUSB"];)"),
              std::string::npos);
    // This search works because neither the token nor the paths given here contain an "@".
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left unfilled";

    auto a = bridge::makeToken(), b = bridge::makeToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

}  // namespace
