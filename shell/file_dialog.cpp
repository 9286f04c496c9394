// The native open-file dialog: built from FileDialogOptions, answered exactly once.
#include "shell/file_dialog.h"

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/handles.h"
#include "shell/i18n.h"
#include "shell/main_loop.h"

namespace shell::detail {

namespace {

/// `glob` with each ASCII letter made a bracket of both cases ("*.iso" → "*.[iI][sS][oO]"): GTK 3
/// matches patterns case-sensitively, while images are named "debian.iso" and "DEBIAN.ISO"
/// alike. Every name is tested against each pattern, so a pattern stays a plain glob that the
/// toolkit's own matcher reads, with no code of ours in the chooser's listing.
std::string anyCaseGlob(std::string_view glob) {
    std::string out;
    for (char c : glob) {
        if (g_ascii_isalpha(c)) {
            out += '[';
            out += g_ascii_tolower(c);
            out += g_ascii_toupper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

/// Main thread: builds the modal open-file dialog for `options`.
GtkWidget* makeFileDialog(GtkWindow* parent, const FileDialogOptions& options) {
    const char* title = options.title.empty() ? _("Open File") : options.title.c_str();
    // The buttons in GTK's own words, as its other dialogs have them in the desktop's language.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, g_dgettext("gtk30", "_Cancel"),
        GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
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
        for (const auto& pattern : filter.patterns) {
            gtk_file_filter_add_pattern(f, anyCaseGlob(pattern).c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);
    }
    if (!options.defaultDirectory.empty()) {
        gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
    }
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
    for (GSList* item = list.get(); item != nullptr; item = item->next) {
        files.emplace_back(static_cast<const char*>(item->data));
    }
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

/// Main thread: shows the dialog without waiting; its response answers `wait`.
void showFileDialog(GtkWindow* parent, const FileDialogOptions& options,
                    std::shared_ptr<DialogWait> wait) {
    if (parent == nullptr) {
        wait->answer(std::unexpected(std::string("the window is closed")));
        return;
    }
    GtkWidget* dialog = makeFileDialog(parent, options);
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

}  // namespace

DialogResult runFileDialog(std::function<GtkWindow*()> parent, const FileDialogOptions& options) {
    if (onMainThread()) {
        // Called from the loop itself: run the dialog in a nested loop.
        GtkWidget* dialog = makeFileDialog(parent(), options);
        bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
        DialogResult result =
            accepted ? chosenFiles(GTK_FILE_CHOOSER(dialog)) : std::vector<std::string>{};
        gtk_widget_destroy(dialog);
        return result;
    }
    auto wait = std::make_shared<DialogWait>();
    auto result = wait->promise.get_future();
    postToMain(
        [parent = std::move(parent), wait, options] { showFileDialog(parent(), options, wait); });
    wait.reset();  // the posted closure, then the dialog's handler, hold the only reference
    return result.get();
}

}  // namespace shell::detail
