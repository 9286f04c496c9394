// The desktop shell: one GTK 3 window whose whole content is a WebKit2GTK web view showing the
// page compiled into the binary, with the bridge that lets the page call bound C++ operations
// and receive events. Nothing outside this folder includes a GTK or WebKit header.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bindings.h"

namespace shell {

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
        const struct FileDialogOptions& options) = 0;
};

/// Opaque handle given to the start-up hook. Empty (no host) until the shell has started.
struct ShellContext {
    Host* host = nullptr;
    explicit operator bool() const { return host != nullptr; }
};

struct FileFilter {
    std::string displayName;
    std::string pattern;  ///< a glob such as "*.iso"
};

struct FileDialogOptions {
    std::string title;             ///< "" = the toolkit's default
    std::string defaultDirectory;  ///< "" = the toolkit's default
    std::string defaultFilename;   ///< "" = none
    std::vector<FileFilter> filters;
    bool showHiddenFiles = false;
    bool canCreateDirectories = false;
};

/// Emits an event through the context; does nothing when the context is empty.
void emitEvent(const ShellContext& ctx, std::string name, nlohmann::json::array_t data);

/// Opens the native open-file dialog through the context.
std::expected<std::vector<std::string>, std::string> openFileDialog(
    const ShellContext& ctx, const FileDialogOptions& options);

/// Colour on a 0–255 scale per channel, alpha included.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

/// Kernel device events (udev) turned into a page event without data values. Every event in
/// `subsystem` restarts a quiet period; when it ends, `event` is emitted once, so a device that
/// arrives with its parts gives one event. A steady stream still emits at the latest
/// `maxDelayMs` after the first event that has not been reported.
struct DeviceWatch {
    std::string subsystem;  ///< a udev subsystem, e.g. "block"
    std::string event;      ///< the page event, e.g. "drives:changed"
    int quietMs = 250;
    int maxDelayMs = 750;
};

/// The question asked before the window closes while work is under way.
struct CloseConfirmation {
    /// Asked on the main thread when the user closes the window: true = ask first. Empty =
    /// never ask.
    std::function<bool()> needed;
    std::string message;                       ///< the dialog's primary text
    std::string detail;                        ///< its secondary text
    std::string keepLabel = "_Keep Open";      ///< the default button: the window stays
    std::string closeLabel = "_Close Anyway";  ///< closes the window
};

struct Options {
    /// The application id (reverse-DNS, e.g. the AppStream id). A second start with the same
    /// id on the same session bus raises the running window and returns; "" = every start
    /// opens its own window. Without a session bus every start opens its own window.
    std::string applicationId;
    std::string title;
    int width = 0;
    int height = 0;
    Rgba background;
    /// GResource path of the directory that holds index.html (served as the page's root).
    std::string assetsResourcePath;
    /// GResource path of the window icon (an image file); "" or a missing resource = none.
    std::string iconResourcePath;
    /// The icon theme name of the application's icon (the desktop entry's Icon=), the default
    /// for every window it opens; "" = none.
    std::string iconName;
    /// Served as the Content-Security-Policy header of every document from our origin; "" =
    /// none.
    std::string contentSecurityPolicy;
    CloseConfirmation closeConfirmation;
    /// Started with the window; without udev (no netlink) they stay silent.
    std::vector<DeviceWatch> deviceWatches;
    /// Called once with the context while the window is being created, on a thread of its own.
    /// Calls from the page wait until it has returned.
    std::function<void(ShellContext)> onStartup;
    /// The operations the page may call, by "main.App.Name".
    std::vector<Binding> bindings;
};

/// Opens the window and runs the main loop until the window is closed. When another process
/// already runs the same application id, raises its window instead and returns at once.
std::expected<void, std::string> run(Options options);

}  // namespace shell
