// The desktop shell: one GTK 3 window whose whole content is a WebKit2GTK web view showing the
// page compiled into the binary, with the bridge that lets the page call bound C++ operations
// and receive events. Nothing outside this folder includes a GTK or WebKit header.
//
// This is the top of the shell: its parts include the types (host.h, options.h), never this.
#pragma once

#include <expected>
#include <string>

#include "shell/options.h"

namespace shell {

/// Opens the window and runs the main loop until the window is closed. When another process
/// already runs the same application id, raises its window instead and returns at once.
std::expected<void, std::string> run(Options options);

}  // namespace shell
