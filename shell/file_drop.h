// Files dropped on the window from a file manager, taken by the window itself: the web view's
// own drop handling is switched off, so WebKit never opens or navigates to a dropped file and
// the page never receives one (no DOM drop events, no File objects, no file:// URLs).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace shell::detail {

using DropHandler = std::function<void(std::vector<std::string>)>;

/// Main thread: stops `view` from taking drops, and, when `onDrop` is set, makes `window` take
/// drops of files (text/uri-list, copy only): `onDrop` gets the local paths of each drop, in the
/// order given, on the main thread. URIs that are not local files (another scheme, another
/// host) are left out; a drop with none is refused.
void takeFileDrops(GtkWidget* window, WebKitWebView* view, DropHandler onDrop);

}  // namespace shell::detail
