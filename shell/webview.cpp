// The web view: its settings, navigation rules, the injected bridge script, and the script
// messages that become calls.
#include "shell/webview.h"

#include <string>
#include <utility>

#include "shell/bridge.h"
#include "shell/handles.h"
#include "shell/scheme.h"

namespace shell::detail {

namespace {

using ScriptReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, CallDeleter<webkit_script_message_reply_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, CallDeleter<webkit_user_script_unref>>;

/// What the view's signal handlers share. Owned by the content manager's message handler, which
/// lives exactly as long as the view (the view holds the only reference to the manager).
struct ViewLink {
    std::weak_ptr<Engine> engine;
    WebKitWebView* view = nullptr;
};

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
    const auto& link = *static_cast<const ViewLink*>(data);
    auto engine = link.engine.lock();
    if (!engine || engine->closed() || link.view == nullptr)
        return TRUE;
    // Only our own top-level document, and in it only the bridge (which alone knows the
    // token), gets answers; anything else is dropped unanswered.
    const char* uri = webkit_web_view_get_uri(link.view);
    if (uri == nullptr || !bridge::isOwnOrigin(uri) || !jsc_value_is_string(value))
        return TRUE;
    GCharPtr text(jsc_value_to_string(value));
    engine->receive(text.get(), replyTo(reply, value));
    return TRUE;
}

/// Connects `handler` with a weak reference to the engine as its data.
void connectToEngine(WebKitWebView* view, const char* signal, GCallback handler,
                     const std::shared_ptr<Engine>& engine) {
    g_signal_connect_data(
        view, signal, handler, new std::weak_ptr<Engine>(engine),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Engine>*>(data); },
        GConnectFlags{});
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
            if (uri != nullptr && bridge::isOwnOrigin(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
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
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    // A new document: its bridge reports ready again once its scripts have run; until then
    // events wait in the queue.
    if (auto engine = static_cast<std::weak_ptr<Engine>*>(data)->lock())
        engine->pageGone();
}

/// The page's process died (a crash, the OOM killer): our page is loaded again in a new one.
/// Operations still running go on, and their events wait for the new document's bridge. A page
/// that keeps dying is loaded again at most every few seconds.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto engine = static_cast<std::weak_ptr<Engine>*>(data)->lock();
    if (!engine || engine->closed())
        return;
    engine->pageGone();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    static constexpr gint64 kMinInterval = 5 * G_USEC_PER_SEC;
    static gint64 lastReload = 0;
    gint64 now = g_get_monotonic_time();
    guint delayMs = lastReload != 0 && now - lastReload < kMinInterval ? 5000 : 0;
    lastReload = now + delayMs * 1000;
    struct Reload {
        std::weak_ptr<Engine> engine;
        WebKitWebView* view;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delayMs,
        [](gpointer p) -> gboolean {
            const auto& r = *static_cast<const Reload*>(p);
            // The view lives as long as the window, and the engine is closed with the window.
            if (auto e = r.engine.lock(); e && !e->closed())
                webkit_web_view_load_uri(r.view, bridge::kStartUri.data());
            return G_SOURCE_REMOVE;
        },
        new Reload{engine, view}, [](gpointer p) { delete static_cast<Reload*>(p); });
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

/// The content manager with the bridge script and its message handler.
WebKitUserContentManager* makeContentManager(const Engine& engine, ViewLink* link) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string signal = "script-message-with-reply-received::" + std::string(bridge::kHandlerName);
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(onScriptMessage), link,
        [](gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, bridge::kHandlerName.data(), nullptr);

    auto source = bridge::pageScript(engine.paths(), engine.token());
    std::string ownPages = std::string(bridge::kOrigin) + "/*";
    const char* allow[] = {ownPages.c_str(), nullptr};
    UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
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
    GObjectPtr<WebKitSettings> settings(makeSettings());
    auto* link = new ViewLink{engine, nullptr};
    GObjectPtr<WebKitUserContentManager> manager(makeContentManager(*engine, link));

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "settings", settings.get(), "user-content-manager",
                                              manager.get(), nullptr));
    link->view = view;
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
    connectToEngine(view, "load-changed", G_CALLBACK(onLoadChanged), engine);

    connectToEngine(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), engine);

    engine->attach([view](const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
    return view;
}

}  // namespace shell::detail
