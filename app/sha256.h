// The SHA-256 of an image file as downloaded, computed with the user's rights (base/sha256.h
// does the hashing).
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "base/sha256.h"

using base::Sha256;

/// What sha256OfFile reports while it reads, and asks whether to go on.
struct HashWatch {
    /// Called with the whole percent of the file read each time it grows (0 first, 100 last).
    std::function<void(int)> progress;
    /// Asked before each piece is read: true stops the work, which then fails with "cancelled".
    std::function<bool()> stopped;
};

/// The SHA-256 of the regular file at `path`, front to back, as 64 lower-case hexadecimal
/// digits. Fails with "<path>: <reason>" when it cannot be opened or read or is not a regular
/// file, "<path>: changed size while it was read" when it does, and "cancelled" when stopped.
std::expected<std::string, std::string> sha256OfFile(const std::string& path,
                                                     const HashWatch& watch = {});
