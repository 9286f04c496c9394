// The native file dialogs, modal over the window: open (GtkFileChooserDialog) and save
// (GtkFileChooserNative).
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/host.h"

namespace shell::detail {

using DialogResult = std::expected<std::vector<std::string>, std::string>;

/// The save dialog's `path` with the ending of `filters[chosen]` (its first pattern without the
/// '*') added when the name ends in none of the filters' patterns (ASCII case ignored); `path`
/// as it is when it does, or when `chosen` is no filter's index.
std::string withChosenEnding(const std::string& path, const std::vector<FileFilter>& filters,
                             int chosen);

/// Runs the dialog (`options.save`: the save dialog) over the window that `parent` returns when
/// asked on the main thread (nullptr = the window is closed) and returns the chosen paths, empty
/// when cancelled. From the main thread it runs in a nested loop; from any other thread it is
/// posted to the main loop and the calling thread waits.
DialogResult runFileDialog(std::function<GtkWindow*()> parent, const FileDialogOptions& options);

}  // namespace shell::detail
