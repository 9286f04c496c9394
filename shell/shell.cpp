// The GTK 3 + WebKit2GTK shell: window, web view, asset serving, page bridge, events and the
// file dialog. Threads: GTK and WebKit are touched only on the main thread; every call from the
// page runs on a thread of its own and hands its result back through the main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/handles.h"
#include "shell/shell.h"

namespace shell {

namespace {

using ScriptReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, CallDeleter<webkit_script_message_reply_unref>>;
using UriResponsePtr = GObjectPtr<WebKitURISchemeResponse>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, CallDeleter<webkit_user_script_unref>>;

bool onMainThread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

/// Queues `fn` to run on the main thread. Always goes through the loop (never runs `fn` in the
/// calling thread, unlike g_main_context_invoke when the loop is idle).
void postToMain(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

/// A call's way back to the page. The reply value is made in the JavaScript context that the
/// message arrived in: a context of our own (jsc_context_new) in this process stalls WebKit.
struct PendingReply {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
};

void sendReply(const PendingReply& pending, const std::string& replyText) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(pending.context.get(), replyText.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

PendingReply holdReply(WebKitScriptMessageReply* reply, JSCValue* message) {
    return PendingReply{ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                        retain(jsc_value_get_context(message))};
}

/// Everything one run of the shell owns. Shared between the main thread and call threads; the
/// GTK and WebKit members are used, and released by teardown(), on the main thread only.
struct Shell {
    Options options;
    bridge::Dispatcher dispatcher;
    std::string token = bridge::makeToken();
    std::shared_future<void> startupDone;
    std::atomic<bool> closed{false};

    // Main thread only.
    GtkWidget* window = nullptr;    // owned by GTK's toplevel list; destroyed when closed
    WebKitWebView* view = nullptr;  // owned by the window
    GObjectPtr<WebKitUserContentManager> contentManager;
    std::map<std::uint64_t, PendingReply> pendingReplies;
    std::uint64_t nextCall = 1;
    bool pageReady = false;

    // Any thread, under eventsLock.
    std::mutex eventsLock;
    std::vector<bridge::Event> queuedEvents;
    bool flushPosted = false;

    void teardown() {
        pendingReplies.clear();
        contentManager.reset();
        view = nullptr;
        window = nullptr;
    }
};

// Events ---------------------------------------------------------------------------------------

/// Main thread: delivers queued events if the page is ready; otherwise keeps them queued.
void flushEvents(Shell& shell) {
    std::vector<bridge::Event> batch;
    {
        std::lock_guard lock(shell.eventsLock);
        shell.flushPosted = false;
        if (!shell.pageReady || shell.view == nullptr || shell.queuedEvents.empty())
            return;
        batch.swap(shell.queuedEvents);
    }
    auto script = bridge::deliveryScript(batch);
    webkit_web_view_evaluate_javascript(shell.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void queueEvent(const std::shared_ptr<Shell>& shell, bridge::Event event) {
    std::lock_guard lock(shell->eventsLock);
    shell->queuedEvents.push_back(std::move(event));
    if (shell->flushPosted)
        return;
    shell->flushPosted = true;
    postToMain([weak = std::weak_ptr<Shell>(shell)] {
        if (auto s = weak.lock(); s && !s->closed)
            flushEvents(*s);
    });
}

// File dialog ----------------------------------------------------------------------------------

using DialogResult = std::expected<std::vector<std::string>, std::string>;

/// Main thread: builds the modal open-file dialog for `options`.
GtkWidget* makeFileDialog(GtkWindow* parent, const FileDialogOptions& options) {
    const char* title = options.title.empty() ? "Open File" : options.title.c_str();
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles);
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();  // floating; the chooser sinks it
        gtk_file_filter_set_name(f, filter.displayName.c_str());
        gtk_file_filter_add_pattern(f, filter.pattern.c_str());
        gtk_file_chooser_add_filter(chooser, f);
    }
    if (!options.defaultDirectory.empty())
        gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
    if (!options.defaultFilename.empty()) {
        GCharPtr path(g_build_filename(
            options.defaultDirectory.empty() ? "." : options.defaultDirectory.c_str(),
            options.defaultFilename.c_str(), nullptr));
        gtk_file_chooser_select_filename(chooser, path.get());
    }
    return dialog;
}

std::vector<std::string> chosenFiles(GtkFileChooser* chooser) {
    std::vector<std::string> files;
    GStringListPtr list(gtk_file_chooser_get_filenames(chooser));
    for (GSList* item = list.get(); item != nullptr; item = item->next)
        files.emplace_back(static_cast<const char*>(item->data));
    return files;
}

/// The dialog's answer, handed to the waiting thread exactly once; if the dialog goes away
/// without a response (the window closed), the waiter gets "cancelled".
struct DialogWait {
    std::promise<DialogResult> promise;
    bool answered = false;
    void answer(DialogResult result) {
        if (!answered) {
            answered = true;
            promise.set_value(std::move(result));
        }
    }
    ~DialogWait() { answer(std::vector<std::string>{}); }
};

void showFileDialog(Shell& shell, const FileDialogOptions& options,
                    std::shared_ptr<DialogWait> wait) {
    if (shell.closed || shell.window == nullptr) {
        wait->answer(std::unexpected(std::string("the window is closed")));
        return;
    }
    GtkWidget* dialog = makeFileDialog(GTK_WINDOW(shell.window), options);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& w = **static_cast<std::shared_ptr<DialogWait>*>(data);
            w.answer(response == GTK_RESPONSE_ACCEPT ? chosenFiles(GTK_FILE_CHOOSER(d))
                                                     : std::vector<std::string>{});
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new std::shared_ptr<DialogWait>(std::move(wait)),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); },
        GConnectFlags{});
    gtk_widget_show(dialog);
}

// Host -----------------------------------------------------------------------------------------

/// What operations reach through ShellContext. Call threads (detached) and the App may keep
/// the context after the window closed, so a host is never freed; it holds the run's state only
/// weakly and turns into a no-op once the run has ended.
class ShellHost final : public Host {
  public:
    explicit ShellHost(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}

    void emitEvent(std::string name, nlohmann::json::array_t data) override {
        if (auto s = shell_.lock(); s && !s->closed)
            queueEvent(s, bridge::Event{std::move(name), std::move(data)});
    }

    DialogResult openFileDialog(const FileDialogOptions& options) override {
        auto s = shell_.lock();
        if (!s || s->closed)
            return std::unexpected(std::string("the window is closed"));
        auto wait = std::make_shared<DialogWait>();
        auto result = wait->promise.get_future();
        if (onMainThread()) {
            // Called from the loop itself: run the dialog in a nested loop.
            GtkWidget* dialog = makeFileDialog(GTK_WINDOW(s->window), options);
            bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
            wait->answer(accepted ? chosenFiles(GTK_FILE_CHOOSER(dialog))
                                  : std::vector<std::string>{});
            gtk_widget_destroy(dialog);
        } else {
            postToMain([weak = shell_, wait, options] {
                if (auto shell = weak.lock())
                    showFileDialog(*shell, options, wait);
            });
            wait.reset();  // the dialog's handler holds the only other reference
        }
        return result.get();
    }

  private:
    std::weak_ptr<Shell> shell_;
};

// Calls from the page --------------------------------------------------------------------------

void answer(Shell& shell, std::uint64_t id, const std::string& replyText) {
    auto it = shell.pendingReplies.find(id);
    if (it == shell.pendingReplies.end())
        return;
    sendReply(it->second, replyText);
    shell.pendingReplies.erase(it);
}

/// Main thread: starts `call` on a thread of its own; the reply comes back through the loop.
void startCall(const std::shared_ptr<Shell>& shell, bridge::Call call, PendingReply reply) {
    std::uint64_t id = shell->nextCall++;
    std::string name = call.name;
    shell->pendingReplies.emplace(id, std::move(reply));
    std::weak_ptr<Shell> weak = shell;
    auto work = [weak, id, startupDone = shell->startupDone, call = std::move(call),
                 dispatcher = &shell->dispatcher, keep = shell]() mutable {
        // Operations may use the context that the start-up hook stores.
        startupDone.wait();
        auto text = bridge::encodeReply(dispatcher->invoke(call.name, call.args));
        keep.reset();  // the run may end while a call is still running
        postToMain([weak, id, text = std::move(text)] {
            if (auto s = weak.lock(); s && !s->closed)
                answer(*s, id, text);
        });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        answer(*shell, id,
               bridge::encodeReply(std::unexpected(name + ": cannot start: " + e.what())));
    }
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto shell = static_cast<std::weak_ptr<Shell>*>(data)->lock();
    if (!shell || shell->closed || shell->view == nullptr)
        return TRUE;
    // Only our own top-level document, and in it only the bridge (which alone knows the
    // token), gets answers; anything else is dropped unanswered.
    const char* uri = webkit_web_view_get_uri(shell->view);
    if (uri == nullptr || !bridge::isOwnOrigin(uri) || !jsc_value_is_string(value))
        return TRUE;
    GCharPtr text(jsc_value_to_string(value));
    auto message = bridge::parseMessage(text.get(), shell->token);
    if (!message) {
        if (message.error().answer)
            sendReply(holdReply(reply, value),
                      bridge::encodeReply(std::unexpected(message.error().text)));
        return TRUE;
    }
    if (std::holds_alternative<bridge::Ready>(*message)) {
        shell->pageReady = true;
        sendReply(holdReply(reply, value), bridge::encodeReply(nullptr));
        flushEvents(*shell);
        return TRUE;
    }
    startCall(shell, std::get<bridge::Call>(std::move(*message)), holdReply(reply, value));
    return TRUE;
}

// Serving the page -----------------------------------------------------------------------------

struct PageTree {
    std::string root;  // GResource path of the folder that holds index.html
    std::string path(const std::string& file) const { return root + "/" + file; }
    bool exists(const std::string& file) const {
        gsize size = 0;
        guint32 flags = 0;
        return g_resources_get_info(path(file).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                                    nullptr) != FALSE;
    }
};

void respond(WebKitURISchemeRequest* request, guint status, std::string_view mime, GBytes* body) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    UriResponsePtr response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    std::string type(mime);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    if (assets::isText(mime))
        type += "; charset=utf-8";
    // fetch() sees only the headers set here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void servePage(WebKitURISchemeRequest* request, gpointer data) {
    const auto& tree = *static_cast<const PageTree*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (uri == nullptr || !bridge::isOwnOrigin(uri) || path == nullptr) {
        GBytesPtr empty(g_bytes_new_static("", 0));
        respond(request, 404, "text/plain", empty.get());
        return;
    }
    auto route = assets::resolve(path, [&](const std::string& f) { return tree.exists(f); });
    if (route.kind != assets::Kind::NotFound) {
        GBytesPtr body(g_resources_lookup_data(tree.path(route.file).c_str(),
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (body) {
            respond(request, 200, assets::contentType(route.file), body.get());
            return;
        }
    }
    static constexpr std::string_view kNotFound = "Not Found";
    GBytesPtr body(g_bytes_new_static(kNotFound.data(), kNotFound.size()));
    respond(request, 404, "text/plain", body.get());
}

// The web view ---------------------------------------------------------------------------------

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
    if (auto shell = static_cast<std::weak_ptr<Shell>*>(data)->lock()) {
        std::lock_guard lock(shell->eventsLock);
        shell->pageReady = false;
    }
}

GdkRGBA toGdk(Rgba c) {
    return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

void applyWindowBackground(GtkWidget* window, Rgba c) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (c.a < 255 && gdk_screen_is_composited(screen)) {
        // Translucency needs a visual with alpha, which only a compositing screen draws.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window, visual);
            gtk_widget_set_app_paintable(window, TRUE);
        }
    }
    // CSS wants '.' as the decimal separator whatever the locale that gtk_init set.
    char alpha[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(alpha, sizeof alpha, "%.6f", c.a / 255.0);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    GCharPtr rule(g_strdup_printf("window { background-color: rgba(%u, %u, %u, %s); }", c.r, c.g,
                                  c.b, alpha));
    gtk_css_provider_load_from_data(css.get(), rule.get(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void applyIcon(GtkWindow* window, const std::string& resourcePath) {
    gtk_window_set_default_icon_name("vantelio");
    if (resourcePath.empty())
        return;
    GObjectPtr<GdkPixbuf> icon(
        gdk_pixbuf_new_from_resource_at_scale(resourcePath.c_str(), 128, 128, TRUE, nullptr));
    if (icon)
        gtk_window_set_icon(window, icon.get());
}

WebKitWebView* makeWebView(const std::shared_ptr<Shell>& shell) {
    // Ephemeral: the application keeps no files (no cache, no local storage on disk).
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(
        context.get(), bridge::kScheme.data(), servePage,
        new PageTree{shell->options.assetsResourcePath},
        [](gpointer data) { delete static_cast<PageTree*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context.get()), bridge::kScheme.data());

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);

    shell->contentManager.reset(webkit_user_content_manager_new());
    auto* manager = shell->contentManager.get();
    std::string signal = "script-message-with-reply-received::" + std::string(bridge::kHandlerName);
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(onScriptMessage), new std::weak_ptr<Shell>(shell),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shell>*>(data); },
        GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, bridge::kHandlerName.data(), nullptr);

    auto source = bridge::pageScript(shell->dispatcher.paths(), shell->token);
    std::string ownPages = std::string(bridge::kOrigin) + "/*";
    const char* allow[] = {ownPages.c_str(), nullptr};
    UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                     settings.get(), "user-content-manager", manager, nullptr));
    GdkRGBA background = toGdk(shell->options.background);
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
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(onLoadChanged), new std::weak_ptr<Shell>(shell),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shell>*>(data); },
        GConnectFlags{});
    return view;
}

}  // namespace

std::expected<void, std::string> run(Options options) {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display"));

    std::string index = options.assetsResourcePath + "/index.html";
    if (!g_resources_get_info(index.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr))
        return std::unexpected("the page is not embedded: no resource " + index);

    auto shell = std::make_shared<Shell>();
    shell->dispatcher = bridge::Dispatcher(std::move(options.bindings));
    shell->options = std::move(options);

    // The start-up hook runs on a thread of its own; every call waits for it first, so the
    // page's first calls cannot overtake it.
    ShellContext context{new ShellHost(shell)};  // never freed: see ShellHost
    std::promise<void> started;
    shell->startupDone = started.get_future().share();
    std::thread([hook = std::move(shell->options.onStartup), context,
                 started = std::move(started)]() mutable {
        try {
            if (hook)
                hook(context);
        } catch (...) {
            // A failing hook leaves the context unset in the App; calls still run.
        }
        started.set_value();
    }).detach();

    const auto& o = shell->options;
    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(shell->window);
    gtk_window_set_title(window, o.title.c_str());
    gtk_window_set_default_size(window, o.width > 0 ? o.width : 800, o.height > 0 ? o.height : 600);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    applyIcon(window, o.iconResourcePath);
    applyWindowBackground(shell->window, o.background);
    g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* s = static_cast<Shell*>(data);
                         s->closed = true;
                         s->window = nullptr;
                         s->view = nullptr;
                         gtk_main_quit();
                     }),
                     shell.get());

    shell->view = makeWebView(shell);
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    webkit_web_view_load_uri(shell->view, bridge::kStartUri.data());
    gtk_widget_show_all(shell->window);

    gtk_main();

    // The window is gone (its destroy handler ended the loop); release what is left here, on
    // the main thread, whoever drops the last reference to the run's state.
    shell->teardown();
    return {};
}

}  // namespace shell
