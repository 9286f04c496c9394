// Exit codes and the failure value every step of the helper returns.
#pragma once

#include <expected>
#include <string>

namespace helper {

/// One exit status per class of failure; documented in helper/README.md. 126 and 127 are left
/// to pkexec (dismissed / not authorised).
enum class ExitCode : int {
    ok = 0,
    badArguments = 2,   ///< unknown command or wrong number of arguments; usage printed
    notRoot = 3,        ///< not running as root
    refusedTarget = 4,  ///< DEVICE is not a writable USB whole disk free to overwrite, or too small
    badImage = 5,       ///< IMAGE is not a non-empty regular file the requesting user can read
    writeError = 6,     ///< reading the image or writing/flushing the device failed mid-job
    verifyMismatch = 7,  ///< the read-back differs from the image
    formatError = 8,     ///< wiping, partitioning or mkfs.fat failed
};

/// What went wrong, in one line naming the device or image, and its exit class.
struct Failure {
    ExitCode code;
    std::string message;
};

template <typename T = void>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(ExitCode code, std::string message) {
    return std::unexpected(Failure{code, std::move(message)});
}

/// strerror text for `err`, e.g. "Permission denied".
std::string errnoText(int err);

}  // namespace helper
