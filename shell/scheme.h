// The URL-scheme server: answers the web view's requests for our origin from the page tree
// compiled into the binary (GResource). Included by the web view only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace shell::detail {

/// Serves bridge::kScheme in `context` from the GResource folder `root` (which holds
/// index.html). Documents carry `policy` as their Content-Security-Policy ("" = none).
void registerPageScheme(WebKitWebContext* context, std::string root, std::string policy);

}  // namespace shell::detail
