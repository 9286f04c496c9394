// The native open-file dialog (GtkFileChooserDialog), modal over the window.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/host.h"

namespace shell::detail {

using DialogResult = std::expected<std::vector<std::string>, std::string>;

/// Runs the dialog over the window that `parent` returns when asked on the main thread (nullptr
/// = the window is closed) and returns the chosen paths, empty when cancelled. From the main
/// thread it runs in a nested loop; from any other thread it is posted to the main loop and the
/// calling thread waits.
DialogResult runFileDialog(std::function<GtkWindow*()> parent, const FileDialogOptions& options);

}  // namespace shell::detail
