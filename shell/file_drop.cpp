// Drops onto the window: the view's drop site removed, the window's own set up in its place.
#include "shell/file_drop.h"

#include <utility>

#include "shell/handles.h"

namespace shell::detail {

namespace {

/// The local file paths named by the URIs of a text/uri-list, in order; others left out.
std::vector<std::string> localPathsOf(const char* const* uris) {
    std::vector<std::string> paths;
    for (auto* uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
        gchar* host = nullptr;
        GCharPtr path(g_filename_from_uri(*uri, &host, nullptr));
        GCharPtr hostName(host);
        if (path && (!hostName || g_strcmp0(hostName.get(), "localhost") == 0)) {
            paths.emplace_back(path.get());
        }
    }
    return paths;
}

void onDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                        guint, gpointer handler) {
    // GTK_DEST_DEFAULT_DROP finishes the drop after this returns. Copy is the only action
    // offered, so the source never deletes its file.
    GStrvPtr uris(gtk_selection_data_get_uris(data));
    if (!uris) {
        return;
    }
    auto paths = localPathsOf(uris.get());
    if (!paths.empty()) {
        (*static_cast<DropHandler*>(handler))(std::move(paths));
    }
}

}  // namespace

void takeFileDrops(GtkWidget* window, WebKitWebView* view, DropHandler onDrop) {
    // WebKit's own drop site hands the drag to the page (DOM dragenter, dragover and drop events
    // carrying the uri-list), answers the source with a move when the page takes the drop, and
    // where the page does not, loads the dropped URI.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    if (!onDrop) {
        return;
    }
    // The view is the window's only child: a drop anywhere on it finds the window's site, the
    // nearest one up the widget tree.
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect_data(
        window, "drag-data-received", G_CALLBACK(onDragDataReceived),
        new DropHandler(std::move(onDrop)),
        [](gpointer data, GClosure*) { delete static_cast<DropHandler*>(data); }, GConnectFlags{});
}

}  // namespace shell::detail
