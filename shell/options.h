// What a run of the shell is given: the window, the page, the questions and device watches, the
// start-up hook and the bound operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bindings.h"
#include "shell/host.h"

namespace shell {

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
    std::string message;  ///< the dialog's primary text
    std::string detail;   ///< its secondary text
    /// When set, asked with `needed`: the primary and secondary text for the work under way now,
    /// in place of `message` and `detail` (which the work is, the application knows).
    std::function<std::pair<std::string, std::string>()> words = {};
    std::string keepLabel = "_Keep Open";      ///< the default button: the window stays
    std::string closeLabel = "_Close Anyway";  ///< closes the window
};

struct Options {
    /// The application id (reverse-DNS, e.g. the AppStream id). A second start with the same
    /// id on the same session bus raises the running window and returns; "" = every start
    /// opens its own window. Without a session bus every start opens its own window.
    std::string applicationId;
    std::string title;
    /// The page's language (a BCP 47 tag, "de", "pt-BR") and its direction ("ltr", "rtl"),
    /// given to WebKit and to the page before its scripts run; "" = English, left to right.
    std::string language;
    std::string direction;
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
    /// The page event that files dropped on the window from a file manager become, with the
    /// dropped local files' paths as its data values in the order given. The page's own drag
    /// and drop stays off either way: WebKit never opens a dropped file nor hands it to the
    /// page. "" = drops refused.
    std::string fileDropEvent;
    /// Started with the window; without udev (no netlink) they stay silent.
    std::vector<DeviceWatch> deviceWatches;
    /// Called once with the context while the window is being created, on a thread of its own.
    /// Calls from the page wait until it has returned.
    std::function<void(ShellContext)> onStartup;
    /// The operations the page may call, by "main.App.Name".
    std::vector<Binding> bindings;
};

}  // namespace shell
