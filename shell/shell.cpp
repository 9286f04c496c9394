// The window and the run: opens the GTK window holding the web view, gives operations their
// context (the host), and runs the main loop until the window closes. Threads: GTK and WebKit
// are touched only on the main thread; every call from the page runs on a thread of its own
// and hands its result back through the main loop (engine.h).
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/appearance.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/device_watch.h"
#include "shell/engine.h"
#include "shell/file_dialog.h"
#include "shell/file_drop.h"
#include "shell/handles.h"
#include "shell/main_loop.h"
#include "shell/webview.h"

namespace shell {

namespace {

using detail::Engine;

/// The run's window. Main thread only.
struct Window {
    GtkWidget* widget = nullptr;  // owned by GTK's toplevel list; destroyed when closed
    std::unique_ptr<detail::Desktop> desktop = nullptr;  // the jobs as the desktop hears of them
};

/// What operations reach through ShellContext. Call threads (detached) and the App may keep
/// the context after the window closed, so a host is never freed; it holds the run's state only
/// weakly and turns into a no-op once the run has ended.
class ShellHost final : public Host {
  public:
    ShellHost(std::weak_ptr<Engine> engine, std::weak_ptr<Window> window)
        : engine_(std::move(engine)), window_(std::move(window)) {}

    void emitEvent(std::string name, nlohmann::json::array_t data) override {
        if (auto engine = engine_.lock()) {
            engine->emit(bridge::Event{std::move(name), std::move(data)});
        }
    }

    detail::DialogResult openFileDialog(const FileDialogOptions& options) override {
        auto engine = engine_.lock();
        if (!engine || engine->closed()) {
            return std::unexpected(std::string("the window is closed"));
        }
        return detail::runFileDialog(
            [engine = engine_, window = window_]() -> GtkWindow* {
                auto e = engine.lock();
                auto w = window.lock();
                if (!e || e->closed() || !w || w->widget == nullptr) {
                    return nullptr;
                }
                return GTK_WINDOW(w->widget);
            },
            options);
    }

    JobId jobStarted(const JobStart& job) override {
        const JobId id = ++lastJob_;
        onDesktop([id, job](detail::Desktop& d) { d.started(id, job); });
        return id;
    }
    void jobProgress(JobId id, int percent) override {
        onDesktop([id, percent](detail::Desktop& d) { d.progressed(id, percent); });
    }
    void jobEnded(JobId id, const JobEnd& end) override {
        onDesktop([id, end](detail::Desktop& d) { d.ended(id, end); });
    }

  private:
    /// Runs `fn` on the main thread with the window's desktop, if the run still has one.
    void onDesktop(std::function<void(detail::Desktop&)> fn) {
        detail::postToMain([window = window_, fn = std::move(fn)] {
            if (auto w = window.lock(); w && w->desktop) {
                fn(*w->desktop);
            }
        });
    }

    std::weak_ptr<Engine> engine_;
    std::weak_ptr<Window> window_;
    std::atomic<JobId> lastJob_{0};
};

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

void applyIcon(GtkWindow* window, const Options& options) {
    if (!options.iconName.empty()) {
        gtk_window_set_default_icon_name(options.iconName.c_str());
    }
    if (options.iconResourcePath.empty()) {
        return;
    }
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_resource_at_scale(
        options.iconResourcePath.c_str(), 128, 128, TRUE, nullptr));
    if (icon) {
        gtk_window_set_icon(window, icon.get());
    }
}

/// Main thread: asks whether to close while work is under way; "Close Anyway" destroys the
/// window. One question at a time: closing again while it is open brings it to the front.
/// `title`: the window's own, not what it shows while a job runs ("42 % — Vantelio").
void askBeforeClosing(GtkWindow* window, const CloseConfirmation& question,
                      const std::string& title) {
    if (auto* open = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "close-dialog"))) {
        gtk_window_present(GTK_WINDOW(open));
        return;
    }
    auto [message, detail] =
        question.words ? question.words() : std::pair{question.message, question.detail};
    GtkWidget* dialog = gtk_message_dialog_new(
        window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (!detail.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.closeLabel.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.keepLabel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_object_set_data(G_OBJECT(window), "close-dialog", dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer w) {
                         g_object_set_data(G_OBJECT(w), "close-dialog", nullptr);
                         gtk_widget_destroy(GTK_WIDGET(d));
                         if (response == GTK_RESPONSE_CLOSE) {
                             gtk_widget_destroy(GTK_WIDGET(w));
                         }
                     }),
                     window);
    gtk_widget_show(dialog);
    gtk_widget_grab_focus(
        gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
}

/// One run: the options, and once the application has activated, the engine and the window.
struct Run {
    Options options;
    std::shared_ptr<Engine> engine = nullptr;
    std::shared_ptr<Window> window = nullptr;
    std::vector<std::unique_ptr<detail::DeviceWatcher>> deviceWatchers = {};
    std::unique_ptr<detail::AppearanceFollower> appearance = nullptr;
};

/// Main thread: makes the window with its web view and starts the page.
void openWindow(GtkApplication* application, Run& run) {
    const auto& options = run.options;
    run.engine = std::make_shared<Engine>(std::move(run.options.bindings));
    run.window = std::make_shared<Window>();
    ShellContext context{new ShellHost(run.engine, run.window)};  // never freed: see ShellHost
    run.engine->startUp(std::move(run.options.onStartup), context);

    run.window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(run.window->widget);
    gtk_window_set_application(window, application);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width > 0 ? options.width : 800,
                                options.height > 0 ? options.height : 600);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    // The page first: its web process takes a while to start, and the rest of the window is
    // set up meanwhile.
    auto* view = detail::makeWebView(run.engine, options);
    webkit_web_view_load_uri(view, bridge::kStartUri.data());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    run.appearance = std::make_unique<detail::AppearanceFollower>(view);

    applyIcon(window, options);
    applyWindowBackground(run.window->widget, options.background);
    run.window->desktop = std::make_unique<detail::Desktop>(application, window, options.title,
                                                            options.applicationId);
    g_signal_connect(
        window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
            const auto& question = static_cast<Run*>(data)->options.closeConfirmation;
            if (!question.needed || !question.needed()) {
                return FALSE;
            }
            askBeforeClosing(GTK_WINDOW(w), question, static_cast<Run*>(data)->options.title);
            return TRUE;
        }),
        &run);
    // The application ends once its last window is gone.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& r = *static_cast<Run*>(data);
                         r.engine->close();
                         r.window->widget = nullptr;
                     }),
                     &run);

    for (const auto& watch : options.deviceWatches) {
        run.deviceWatchers.push_back(std::make_unique<detail::DeviceWatcher>(
            watch, [engine = std::weak_ptr<Engine>(run.engine), event = watch.event] {
                if (auto e = engine.lock()) {
                    e->emit(bridge::Event{event, {}});
                }
            }));
    }

    detail::DropHandler onDrop;
    if (!options.fileDropEvent.empty()) {
        onDrop = [engine = std::weak_ptr<Engine>(run.engine),
                  event = options.fileDropEvent](std::vector<std::string> paths) {
            if (auto e = engine.lock()) {
                e->emit(bridge::Event{event, nlohmann::json::array_t(paths.begin(), paths.end())});
            }
        };
    }
    detail::takeFileDrops(run.window->widget, view, std::move(onDrop));
    gtk_widget_show_all(run.window->widget);
}

}  // namespace

std::expected<void, std::string> run(Options options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }

    std::string index = options.assetsResourcePath + "/index.html";
    if (!g_resources_get_info(index.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr)) {
        return std::unexpected("the page is not embedded: no resource " + index);
    }
    const std::string& id = options.applicationId;
    if (!id.empty() && !g_application_id_is_valid(id.c_str())) {
        return std::unexpected("not a valid application id: " + id);
    }

#if GLIB_CHECK_VERSION(2, 74, 0)
    constexpr auto kFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
    constexpr auto kFlags = G_APPLICATION_FLAGS_NONE;
#endif
    // Registered on the session bus under the id: a second start only activates the first
    // (which raises its window) and returns. Without a session bus GApplication runs alone.
    GObjectPtr<GtkApplication> application(
        gtk_application_new(id.empty() ? nullptr : id.c_str(), kFlags));
    Run run{.options = std::move(options)};
    g_signal_connect(application.get(), "activate",
                     G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                         auto& r = *static_cast<Run*>(data);
                         if (r.window && r.window->widget != nullptr) {
                             gtk_window_present(GTK_WINDOW(r.window->widget));
                         } else if (!r.window) {
                             openWindow(app, r);
                         }
                     }),
                     &run);
    int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);

    // The window is gone; release what is left here, on the main thread, whoever drops the
    // last reference to the run's state.
    run.deviceWatchers.clear();
    run.appearance.reset();
    if (run.window) {
        run.window->desktop.reset();  // releases what a job still held, while the app lives
    }
    if (run.engine) {
        run.engine->release();
    }
    if (status != 0) {
        return std::unexpected("the application did not start (status " + std::to_string(status) +
                               ")");
    }
    return {};
}

}  // namespace shell
