// Small text helpers shared by the app and the helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// The C library's description of `err`, e.g. "No such file or directory", in English whatever
/// the process locale; "Unknown error N" for a number it does not know. Thread-safe.
std::string errnoText(int err);

/// `s` without leading and trailing blanks, tabs, line feeds, carriage returns, vertical tabs
/// and form feeds. Independent of the process locale.
std::string trim(std::string_view s);

/// Appends the code point `cp` (below 0x110000) to `out` in UTF-8.
void appendUtf8(std::string& out, char32_t cp);

/// The decimal units a size is shown in: 10^3, 10^6, 10^9 and 10^12 bytes.
enum class SizeUnit { kB, MB, GB, TB };

/// "4.2 GB", "67.1 MB", "512 bytes": `bytes` in the largest of kB, MB, GB and TB that it
/// reaches, with one decimal rounded to nearest (a half up), and in bytes below 1 kB. The same
/// in every process locale (a point, no grouping). The app's drive list and the helper's
/// messages both print sizes through it.
std::string sizeText(std::uint64_t bytes);

/// The same, always in `unit`: "0.0 GB", "4000.8 GB".
std::string sizeText(std::uint64_t bytes, SizeUnit unit);

/// `value` with every byte outside `A-Z a-z 0-9 . _ / : , + @ ~ -` written as %XX (capitals):
/// no space, TAB, "=", "%", control or non-ASCII byte is left, whatever a path holds. The
/// helper's ERROR lines carry their values so.
std::string percentEscape(std::string_view value);

/// The bytes percentEscape wrote `text` from; nothing when `text` holds a byte it never writes
/// or a "%" not followed by two hexadecimal digits.
std::optional<std::string> percentUnescape(std::string_view text);

}  // namespace base
