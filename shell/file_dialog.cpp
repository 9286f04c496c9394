// The native file dialogs: built from FileDialogOptions, answered exactly once.
#include "shell/file_dialog.h"

#include <future>
#include <memory>
#include <optional>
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

/// Adds `options.filters` to the chooser, the first one chosen.
void addFilters(GtkFileChooser* chooser, const FileDialogOptions& options) {
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();  // floating; the chooser sinks it
        gtk_file_filter_set_name(f, filter.displayName.c_str());
        for (const auto& pattern : filter.patterns) {
            gtk_file_filter_add_pattern(f, anyCaseGlob(pattern).c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);
    }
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
    addFilters(chooser, options);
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

/// The folder a save dialog opens in when none is given: the user's Documents folder where it
/// exists, else the home folder.
std::string saveFolder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) {
        return documents;
    }
    return g_get_home_dir();
}

/// Main thread: builds the modal save dialog for `options`, asking before a file is replaced.
GtkFileChooserNative* makeSaveDialog(GtkWindow* parent, const FileDialogOptions& options) {
    const char* title = options.title.empty() ? _("Save File") : options.title.c_str();
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                    g_dgettext("gtk30", "_Save"), g_dgettext("gtk30", "_Cancel"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    addFilters(chooser, options);
    gtk_file_chooser_set_current_folder(
        chooser,
        (options.defaultDirectory.empty() ? saveFolder() : options.defaultDirectory).c_str());
    if (!options.defaultFilename.empty()) {
        gtk_file_chooser_set_current_name(chooser, options.defaultFilename.c_str());
    }
    return native;
}

/// The index in the chooser's list of the filter chosen now; -1 for none.
int chosenFilter(GtkFileChooser* chooser) {
    GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
    GSList* list = gtk_file_chooser_list_filters(chooser);
    int index = current == nullptr ? -1 : g_slist_index(list, current);
    g_slist_free(list);
    return index;
}

/// The save dialog's answer to `response`; nothing when it must be asked again: the ending added
/// to the typed name gives the name of a file that exists, which the dialog has not asked about.
/// Shown again with that name, it asks before replacing it.
std::optional<DialogResult> saveAnswer(GtkFileChooser* chooser, gint response,
                                       const FileDialogOptions& options) {
    if (response != GTK_RESPONSE_ACCEPT) {
        return std::vector<std::string>{};
    }
    GCharPtr chosen(gtk_file_chooser_get_filename(chooser));
    if (!chosen) {
        return std::vector<std::string>{};
    }
    std::string path = withChosenEnding(chosen.get(), options.filters, chosenFilter(chooser));
    if (path != chosen.get() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        // The folder too: shown again, the dialog would otherwise open where it first did.
        GCharPtr folder(g_path_get_dirname(path.c_str()));
        GCharPtr name(g_path_get_basename(path.c_str()));
        gtk_file_chooser_set_current_folder(chooser, folder.get());
        gtk_file_chooser_set_current_name(chooser, name.get());
        return std::nullopt;
    }
    return std::vector<std::string>{std::move(path)};
}

/// Main thread: shows the save dialog without waiting; its answer goes to `wait`.
void showSaveDialog(GtkWindow* parent, const FileDialogOptions& options,
                    std::shared_ptr<DialogWait> wait) {
    if (parent == nullptr) {
        wait->answer(std::unexpected(std::string("the window is closed")));
        return;
    }
    struct Pending {
        std::shared_ptr<DialogWait> wait;
        FileDialogOptions options;
    };
    GtkFileChooserNative* native = makeSaveDialog(parent, options);
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto& pending = *static_cast<Pending*>(data);
            auto answer = saveAnswer(GTK_FILE_CHOOSER(d), response, pending.options);
            if (!answer) {
                gtk_native_dialog_show(d);
                return;
            }
            pending.wait->answer(std::move(*answer));
            g_object_unref(d);  // the emission holds its own reference until it returns
        }),
        new Pending{std::move(wait), options},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

/// Main thread: the save dialog in a nested loop, until it is answered.
DialogResult runSaveDialog(GtkWindow* parent, const FileDialogOptions& options) {
    GtkFileChooserNative* native = makeSaveDialog(parent, options);
    std::optional<DialogResult> answer;
    while (!answer) {
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
        answer = saveAnswer(GTK_FILE_CHOOSER(native), response, options);
    }
    g_object_unref(native);
    return std::move(*answer);
}

bool endsWithAnyCase(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() &&
           g_ascii_strncasecmp(text.data() + text.size() - ending.size(), ending.data(),
                               ending.size()) == 0;
}

}  // namespace

std::string withChosenEnding(const std::string& path, const std::vector<FileFilter>& filters,
                             int chosen) {
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= filters.size() ||
        filters[chosen].patterns.empty()) {
        return path;
    }
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    for (const auto& filter : filters) {
        for (std::string_view pattern : filter.patterns) {
            if (pattern.starts_with('*') && endsWithAnyCase(name, pattern.substr(1))) {
                return path;
            }
        }
    }
    std::string_view first = filters[chosen].patterns.front();
    return path + std::string(first.starts_with('*') ? first.substr(1) : first);
}

DialogResult runFileDialog(std::function<GtkWindow*()> parent, const FileDialogOptions& options) {
    if (options.save && onMainThread()) {
        GtkWindow* window = parent();
        if (window == nullptr) {
            return std::unexpected(std::string("the window is closed"));
        }
        return runSaveDialog(window, options);
    }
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
    postToMain([parent = std::move(parent), wait, options] {
        if (options.save) {
            showSaveDialog(parent(), options, wait);
        } else {
            showFileDialog(parent(), options, wait);
        }
    });
    wait.reset();  // the posted closure, then the dialog's handler, hold the only reference
    return result.get();
}

}  // namespace shell::detail
