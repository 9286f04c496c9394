/* A file manager's drag, as far as a drop target can tell: a small window at the screen's top
 * left corner from which a drag started with the first mouse button (driven by xdotool) carries
 * the URIs given on the command line as text/uri-list, offering copy and move as file managers
 * do. It prints "data asked" when the target fetches the URIs, "delete asked" if the target
 * took the drop as a move (the source would then delete its files), and "drag ended ACTION" at
 * the end, then exits: 0 when the target fetched the data. Exits 1 after 60 s without a drag.
 *
 *   drag_source URI... */
#include <gtk/gtk.h>
#include <stdio.h>

static gchar** uris;
static gboolean fetched;

static void onDataGet(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info,
                      guint time, gpointer user) {
    (void)w, (void)c, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
    fetched = TRUE;
    printf("data asked\n");
    fflush(stdout);
}

static void onDataDelete(GtkWidget* w, GdkDragContext* c, gpointer user) {
    (void)w, (void)c, (void)user;
    printf("delete asked\n");
    fflush(stdout);
}

static void onDragEnd(GtkWidget* w, GdkDragContext* c, gpointer user) {
    (void)w, (void)user;
    GdkDragAction action = gdk_drag_context_get_selected_action(c);
    printf("drag ended %s\n", action == GDK_ACTION_COPY   ? "copy"
                              : action == GDK_ACTION_MOVE ? "move"
                              : action == 0               ? "none"
                                                          : "other");
    fflush(stdout);
    /* The target may still be fetching: leave after the loop has run a little longer. */
    g_timeout_add(1500, (GSourceFunc)gtk_main_quit, NULL);
}

static gboolean giveUp(gpointer user) {
    (void)user;
    printf("no drag within 60 s\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    uris = argv + 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    static const GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), NULL);
    g_signal_connect(box, "drag-data-delete", G_CALLBACK(onDataDelete), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(onDragEnd), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_timeout_add_seconds(60, giveUp, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return fetched ? 0 : 1;
}
