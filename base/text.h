// Small text helpers shared by the app and the helper.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// The C library's description of `err`, e.g. "No such file or directory", in English whatever
/// the process locale; "Unknown error N" for a number it does not know. Thread-safe.
std::string errnoText(int err);

/// `s` without leading and trailing blanks, tabs, line feeds, carriage returns, vertical tabs
/// and form feeds. Independent of the process locale.
std::string trim(std::string_view s);

}  // namespace base
