// What operations see of the running shell: the host behind their context, through which they
// emit events to the page and open the native file dialog. No GTK or WebKit, so the App and its
// tests include it without the toolkit.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

/// One choice in the dialog's file-type list: files whose name matches any of its patterns.
struct FileFilter {
    std::string displayName;
    /// Globs such as "*.iso" ('*', '?'), matched without regard to the case of ASCII letters:
    /// "*.iso" also shows "DEBIAN.ISO".
    std::vector<std::string> patterns;
};

struct FileDialogOptions {
    std::string title;                ///< "" = the toolkit's default
    std::string defaultDirectory;     ///< "" = the toolkit's default
    std::string defaultFilename;      ///< "" = none
    std::vector<FileFilter> filters;  ///< the first is chosen when the dialog opens
    bool showHiddenFiles = false;
    bool canCreateDirectories = false;
};

/// What an operation needs from the running shell. The GTK implementation lives in shell.cpp;
/// unit tests of operations may pass their own recording implementation.
class Host {
  public:
    virtual ~Host() = default;
    /// Delivers `data` (the event's positional values) to every page subscription for `name`.
    /// Callable from any thread; deliveries keep the order of the calls.
    virtual void emitEvent(std::string name, nlohmann::json::array_t data) = 0;
    /// Runs the native open-file dialog modally on the main thread; the calling thread waits.
    /// Returns the chosen paths (empty when cancelled).
    virtual std::expected<std::vector<std::string>, std::string> openFileDialog(
        const FileDialogOptions& options) = 0;
};

/// Opaque handle given to the start-up hook. Empty (no host) until the shell has started.
struct ShellContext {
    Host* host = nullptr;
    explicit operator bool() const { return host != nullptr; }
};

/// Emits an event through the context; does nothing when the context is empty.
void emitEvent(const ShellContext& ctx, std::string name, nlohmann::json::array_t data);

/// Opens the native open-file dialog through the context.
std::expected<std::vector<std::string>, std::string> openFileDialog(
    const ShellContext& ctx, const FileDialogOptions& options);

}  // namespace shell
