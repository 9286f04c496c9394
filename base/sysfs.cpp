/*
 * Reads small attribute files and places a block device on the USB tree by its path. findUSBInfo()
 * climbs with parentOf(), which works on the text alone, and asks the file system only whether
 * idVendor exists at each level.
 */
#include "base/sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "base/fd.h"
#include "base/text.h"

namespace base {
namespace {

/// The path without its last element, as lexical path handling gives it: "/a/b" → "/a",
/// "/a" → "/", "a" → "".
std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    // For "/a" the slash is at 0 and nothing remains, which the return below turns into "/".
    path.erase(slash);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.empty() ? "/" : path;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string contents;
    std::array<char, 4096> chunk;
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;  // e.g. a directory, or a device that went away
        }
        // A read may deliver less than the rest of the file, so only 0 bytes means the end.
        if (n == 0) {
            return trim(contents);
        }
        contents.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

bool isUSBAttached(std::string_view resolvedPath) {
    return resolvedPath.find("/usb") != std::string_view::npos;
}

std::optional<std::string> findUSBInfo(const std::string& path) {
    // The parent of "/" is "/" again, so without that test the climb would never end.
    for (std::string dir = path; !dir.empty() && dir != "/"; dir = parentOf(dir)) {
        struct stat st;
        if (::stat((dir + "/idVendor").c_str(), &st) == 0) {
            return dir;
        }
    }
    return std::nullopt;
}

}  // namespace base
