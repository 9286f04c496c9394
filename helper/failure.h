// Exit codes and the failure value every step of the helper returns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "helper/error_codes.h"

namespace helper {

/// One exit status per class of failure; documented in helper/README.md. 126 and 127 are left
/// to pkexec (dismissed / not authorised).
enum class ExitCode : int {
    ok = 0,
    badArguments = 2,   ///< unknown command, wrong operands or a relative path; usage printed
    notRoot = 3,        ///< not running as root, or the requesting user cannot be told
    refusedTarget = 4,  ///< DEVICE is not a writable USB whole disk free to overwrite, or too small
    badImage = 5,       ///< IMAGE is not a non-empty regular file the requesting user can read
    writeError = 6,     ///< reading the image or writing/flushing the device failed mid-job
    verifyMismatch = 7,  ///< the read-back differs from the image
    formatError = 8,     ///< wiping, partitioning or mkfs.fat failed
    interrupted = 9,     ///< stopped by SIGTERM, SIGINT or SIGHUP
    internalError = 10,  ///< the helper itself failed (out of memory, no thread)
    someFailed = 11,     ///< several drives: some written and verified, at least one failed
};

/// What a failure left on the drive; every ERROR line says it.
enum class DriveState {
    untouched,   ///< nothing was written
    wiped,       ///< its ends (and maybe part of the image) were written: no usable data
    formatting,  ///< part-way through the reformat: no usable data
    unverified,  ///< the whole image was written but not (fully) verified
    notSaved,    ///< a save that failed: the drive was not changed, and nothing was saved
};

/// One value a failure's sentence names (a drive, a size, an offset), printed as `name=value`
/// after the ERROR line's sentence so that the application can say it in the user's language.
struct Field {
    std::string_view name;
    std::string value;
};

/// A failure's stable code (one of helper/error_codes.h) and the values its sentence holds.
struct Coded {
    std::string_view code = {};
    std::vector<Field> fields = {};
};

/// What went wrong: `message`, one technical line naming the device or image (standard error);
/// `reason`, when set, the whole sentence for the user (the ERROR line), otherwise the message
/// and what the drive was left holding (`drive`, set by the job) make that sentence.
struct Failure {
    ExitCode code;
    std::string message;
    std::string reason = {};
    DriveState drive = DriveState::untouched;
    /// The code and fields of the ERROR line; without a code, one is told by `code` and the
    /// message is its `detail`.
    Coded coded = {};
};

template <typename T = void>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(ExitCode code, std::string message, Coded coded = {},
                                     std::string reason = {}) {
    return std::unexpected(Failure{code, std::move(message), std::move(reason),
                                   DriveState::untouched, std::move(coded)});
}

/// The ERROR line's sentence (without "ERROR:"): one line saying what went wrong, naming the
/// device or file, and what the drive holds now.
std::string errorLine(const Failure& failure);

/// What follows the sentence on the ERROR line, after a TAB: "code=<code>", its fields, and
/// "holds=<word>" when the sentence ends in what the drive holds, each value escaped by
/// base::percentEscape.
std::string errorFields(const Failure& failure);

/// The whole ERROR line without "ERROR:": the sentence, a TAB, the fields.
std::string errorOutput(const Failure& failure);

/// `fields` (escaped by base::percentEscape) after "code=" and the code, each " name=value".
std::string codedText(const Coded& coded);

/// "1 234 567 890": digits in groups of three, the same in every locale.
std::string groupDigits(std::uint64_t n);

using base::errnoText;

}  // namespace helper
