// The window and the run: opens the GTK window holding the web view, gives operations their
// context (the host), and runs the main loop until the window closes. Threads: GTK and WebKit
// are touched only on the main thread; every call from the page runs on a thread of its own
// and hands its result back through the main loop (engine.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/bridge.h"
#include "shell/engine.h"
#include "shell/file_dialog.h"
#include "shell/handles.h"
#include "shell/shell.h"
#include "shell/webview.h"

namespace shell {

namespace {

using detail::Engine;

/// What one run owns beside the engine. Main thread only.
struct Window {
    GtkWidget* widget = nullptr;  // owned by GTK's toplevel list; destroyed when closed
};

/// What operations reach through ShellContext. Call threads (detached) and the App may keep
/// the context after the window closed, so a host is never freed; it holds the run's state only
/// weakly and turns into a no-op once the run has ended.
class ShellHost final : public Host {
  public:
    ShellHost(std::weak_ptr<Engine> engine, std::weak_ptr<Window> window)
        : engine_(std::move(engine)), window_(std::move(window)) {}

    void emitEvent(std::string name, nlohmann::json::array_t data) override {
        if (auto engine = engine_.lock())
            engine->emit(bridge::Event{std::move(name), std::move(data)});
    }

    detail::DialogResult openFileDialog(const FileDialogOptions& options) override {
        auto engine = engine_.lock();
        if (!engine || engine->closed())
            return std::unexpected(std::string("the window is closed"));
        return detail::runFileDialog(
            [engine = engine_, window = window_]() -> GtkWindow* {
                auto e = engine.lock();
                auto w = window.lock();
                if (!e || e->closed() || !w || w->widget == nullptr)
                    return nullptr;
                return GTK_WINDOW(w->widget);
            },
            options);
    }

  private:
    std::weak_ptr<Engine> engine_;
    std::weak_ptr<Window> window_;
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
    if (!options.iconName.empty())
        gtk_window_set_default_icon_name(options.iconName.c_str());
    if (options.iconResourcePath.empty())
        return;
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_resource_at_scale(
        options.iconResourcePath.c_str(), 128, 128, TRUE, nullptr));
    if (icon)
        gtk_window_set_icon(window, icon.get());
}

}  // namespace

std::expected<void, std::string> run(Options options) {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display"));

    std::string index = options.assetsResourcePath + "/index.html";
    if (!g_resources_get_info(index.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr))
        return std::unexpected("the page is not embedded: no resource " + index);

    auto engine = std::make_shared<Engine>(std::move(options.bindings));
    auto window = std::make_shared<Window>();
    ShellContext context{new ShellHost(engine, window)};  // never freed: see ShellHost
    engine->startUp(std::move(options.onStartup), context);

    window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* gtkWindow = GTK_WINDOW(window->widget);
    gtk_window_set_title(gtkWindow, options.title.c_str());
    gtk_window_set_default_size(gtkWindow, options.width > 0 ? options.width : 800,
                                options.height > 0 ? options.height : 600);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(gtkWindow, TRUE);
    applyIcon(gtkWindow, options);
    applyWindowBackground(window->widget, options.background);
    struct Run {
        Engine* engine;
        Window* window;
    } run{engine.get(), window.get()};
    g_signal_connect(window->widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* r = static_cast<Run*>(data);
                         r->engine->close();
                         r->window->widget = nullptr;
                         gtk_main_quit();
                     }),
                     &run);

    auto* view = detail::makeWebView(engine, options);
    gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, bridge::kStartUri.data());
    gtk_widget_show_all(window->widget);

    gtk_main();

    // The window is gone (its destroy handler ended the loop); release what is left here, on
    // the main thread, whoever drops the last reference to the run's state.
    engine->release();
    return {};
}

}  // namespace shell
