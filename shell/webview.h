// The web view: a WebKit2GTK view of our own origin only, with the bridge script injected and
// every script message from our page handed to the engine.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/engine.h"
#include "shell/options.h"

namespace shell::detail {

/// Main thread: a new view (floating; the window's container takes it) serving
/// `options.assetsResourcePath` under our scheme. The engine runs its scripts in it.
WebKitWebView* makeWebView(const std::shared_ptr<Engine>& engine, const Options& options);

}  // namespace shell::detail
