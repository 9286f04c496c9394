// The web view: its settings, navigation rules, the injected bridge script, and the script
// messages that become calls.
#include "shell/webview.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/handles.h"
#include "shell/scheme.h"

namespace shell::detail {

namespace {

using ScriptReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, CallDeleter<webkit_script_message_reply_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, CallDeleter<webkit_user_script_unref>>;

/// The view's own state, which its signal handlers share. Each connection holds a reference, so
/// it lasts as long as the view and its content manager (the view holds the only reference to
/// the manager). Main thread only.
struct ViewState {
    std::weak_ptr<Engine> engine;
    WebKitWebView* view = nullptr;
    /// The reload clock: when the page was last loaded again after its process died (monotonic
    /// microseconds; a delayed reload counts at the time it is due). 0 = never.
    gint64 lastReload = 0;
};
using ViewStatePtr = std::shared_ptr<ViewState>;

/// Connects `handler` to `signal` of `instance` with a reference to the view's state as its data.
void connectWithState(gpointer instance, const char* signal, GCallback handler,
                      const ViewStatePtr& state) {
    g_signal_connect_data(
        instance, signal, handler, new ViewStatePtr(state),
        [](gpointer data, GClosure*) { delete static_cast<ViewStatePtr*>(data); }, GConnectFlags{});
}

ViewState& stateOf(gpointer data) {
    return **static_cast<ViewStatePtr*>(data);
}

/// A message's way back to the page. The reply value is made in the JavaScript context that the
/// message arrived in: a context of our own (jsc_context_new) in this process stalls WebKit.
Engine::Reply replyTo(WebKitScriptMessageReply* reply, JSCValue* message) {
    struct Pending {
        ScriptReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };
    auto pending = std::make_shared<Pending>(ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                                             retain(jsc_value_get_context(message)));
    return [pending](const std::string& text) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
        webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    };
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    const auto& state = stateOf(data);
    auto engine = state.engine.lock();
    if (!engine || engine->closed() || state.view == nullptr) {
        return TRUE;
    }
    // Only our own top-level document, and in it only the bridge (which alone knows the
    // token), gets answers; anything else is dropped unanswered.
    const char* uri = webkit_web_view_get_uri(state.view);
    if (uri == nullptr || !bridge::isOwnOrigin(uri) || !jsc_value_is_string(value)) {
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    engine->receive(text.get(), replyTo(reply, value));
    return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Top level and every frame: our own origin only.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && bridge::isOwnOrigin(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // What the view cannot show would become a download: the application keeps no
            // files.
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    // A new document: its bridge reports ready again once its scripts have run; until then
    // events wait in the queue.
    if (auto engine = stateOf(data).engine.lock()) {
        engine->pageGone();
    }
}

/// The page's process died (a crash, the OOM killer): our page is loaded again in a new one.
/// Operations still running go on, and their events wait for the new document's bridge. A page
/// that keeps dying is loaded again at most every few seconds.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto& state = stateOf(data);
    auto engine = state.engine.lock();
    if (!engine || engine->closed()) {
        return;
    }
    engine->pageGone();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    constexpr gint64 kMinInterval = 5 * G_USEC_PER_SEC;
    gint64 now = g_get_monotonic_time();
    guint delayMs = state.lastReload != 0 && now - state.lastReload < kMinInterval ? 5000 : 0;
    state.lastReload = now + delayMs * 1000;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delayMs,
        [](gpointer p) -> gboolean {
            const auto& s = stateOf(p);
            // The view lives as long as the window, and the engine is closed with the window.
            if (auto e = s.engine.lock(); e && !e->closed()) {
                webkit_web_view_load_uri(s.view, bridge::kStartUri.data());
            }
            return G_SOURCE_REMOVE;
        },
        new ViewStatePtr(*static_cast<ViewStatePtr*>(data)),
        [](gpointer p) { delete static_cast<ViewStatePtr*>(p); });
}

WebKitSettings* makeSettings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    return settings;
}

/// The script that tells the page its language and direction before any of its own runs: as
/// `vantelioLocale`, and on the document element, so that the first frame is laid out in them.
std::string localeScript(const Options& options) {
    const nlohmann::json locale = {
        {"language", options.language.empty() ? "en" : options.language},
        {"direction", options.direction == "rtl" ? "rtl" : "ltr"},
    };
    const std::string json = locale.dump();
    // Set on the document element as soon as there is one (it is, when scripts at document
    // start run; else once the parser has made it, before anything is drawn).
    return "(() => { const locale = Object.freeze(" + json +
           "); Object.defineProperty(globalThis, 'vantelioLocale', { value: locale });"
           " const apply = (root) => { root.lang = locale.language; root.dir = locale.direction; };"
           " if (document.documentElement) { apply(document.documentElement); return; }"
           " new MutationObserver((_, watch) => { if (document.documentElement) {"
           " apply(document.documentElement); watch.disconnect(); } })"
           ".observe(document, { childList: true }); })();";
}

/// The content manager with the bridge and locale scripts and the bridge's message handler.
WebKitUserContentManager* makeContentManager(const Engine& engine, const Options& options,
                                             const ViewStatePtr& state) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string signal = "script-message-with-reply-received::" + std::string(bridge::kHandlerName);
    connectWithState(manager, signal.c_str(), G_CALLBACK(onScriptMessage), state);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, bridge::kHandlerName.data(), nullptr);

    auto source = bridge::pageScript(engine.paths(), engine.token());
    std::string ownPages = std::string(bridge::kOrigin) + "/*";
    const char* allow[] = {ownPages.c_str(), nullptr};
    UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
    UserScriptPtr locale(
        webkit_user_script_new(localeScript(options).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(manager, locale.get());
    return manager;
}

GdkRGBA toGdk(Rgba c) {
    return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

}  // namespace

WebKitWebView* makeWebView(const std::shared_ptr<Engine>& engine, const Options& options) {
    // Ephemeral: the application keeps no files (no cache, no local storage on disk).
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    registerPageScheme(context.get(), options.assetsResourcePath, options.contentSecurityPolicy);
    if (!options.language.empty()) {
        const char* languages[] = {options.language.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(context.get(), languages);
    }
    GObjectPtr<WebKitSettings> settings(makeSettings());
    auto state = std::make_shared<ViewState>(ViewState{.engine = engine});
    GObjectPtr<WebKitUserContentManager> manager(makeContentManager(*engine, options, state));

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "settings", settings.get(), "user-content-manager",
                                              manager.get(), nullptr));
    state->view = view;
    GdkRGBA background = toGdk(options.background);
    webkit_web_view_set_background_color(view, &background);

    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    connectWithState(view, "load-changed", G_CALLBACK(onLoadChanged), state);
    connectWithState(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), state);

    engine->attach([view](const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
    return view;
}

}  // namespace shell::detail
