/*
 * Turns a Failure into the text of an ERROR line: a sentence for people, a TAB, then escaped code
 * and fields for the application. Both halves draw on the same Failure and on heldBy, so the
 * sentence and the "holds" field agree about the drive. A ready-made `reason` replaces the
 * composed sentence and also drops "holds". The functions keep no state; the job has to set
 * `drive` before they are called.
 */
#include "helper/failure.h"

namespace helper {
namespace {

struct Held {
    const char* words;  ///< the end of the sentence
    const char* code;   ///< its word for the ERROR line's "holds=" field
};

/// What the drive holds now, when the sentence is made of the message and that.
Held heldBy(const Failure& failure) {
    switch (failure.drive) {
        case DriveState::notSaved:
            return {"the drive was not changed, and nothing was saved", "nothing-saved"};
        case DriveState::untouched:
            break;
        case DriveState::wiped:
        case DriveState::formatting:
            // A mismatch found by the verification outranks the recorded state: it leaves the
            // switch and gets "not-the-image" below, since "unverified" would hide that the
            // comparison was made and failed.
            if (failure.code != ExitCode::verifyMismatch) {
                return {"the drive was changed and holds no usable data", "no-usable-data"};
            }
            break;
        case DriveState::unverified:
            if (failure.code != ExitCode::verifyMismatch) {
                return {"the image was written to the drive but not verified", "unverified"};
            }
            break;
    }
    if (failure.code == ExitCode::verifyMismatch) {
        return {"the drive does not hold the image", "not-the-image"};
    }
    return {"nothing was written", "nothing-written"};
}

/// The code a failure without one of its own is known by, from its exit status.
std::string_view fallbackCode(ExitCode code) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when an ExitCode is added. `ok` has no failure code and shares internalError's.
    switch (code) {
        case ExitCode::ok:
        case ExitCode::internalError:
            break;
        case ExitCode::badArguments:
            return codes::badArguments;
        case ExitCode::notRoot:
            return codes::notRoot;
        case ExitCode::refusedTarget:
            return codes::driveRefused;
        case ExitCode::badImage:
            return codes::imageRefused;
        case ExitCode::writeError:
            return codes::writeFailed;
        case ExitCode::verifyMismatch:
            return codes::verifyFailed;
        case ExitCode::formatError:
            return codes::formatFailed;
        case ExitCode::interrupted:
            return codes::stopped;
        case ExitCode::someFailed:
            return codes::someDrivesFailed;
    }
    return codes::internalError;
}

}  // namespace

std::string errorLine(const Failure& failure) {
    std::string line = failure.reason;
    if (line.empty()) {
        line = failure.message + "; " + heldBy(failure).words;
    }
    // Messages can carry system or exception text with line breaks. Each such character becomes
    // one space, which keeps the output to one line and leaves the TAB added by errorOutput as the
    // first one in it.
    for (char& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return line;
}

std::string codedText(const Coded& coded) {
    std::string out = "code=" + base::percentEscape(coded.code);
    for (const Field& field : coded.fields) {
        out += ' ';
        out += base::percentEscape(field.name);
        out += '=';
        out += base::percentEscape(field.value);
    }
    return out;
}

std::string errorFields(const Failure& failure) {
    // Works on a copy, since the fallback code and "holds" are added for this output alone. A
    // failure with exit code notRoot and no code of its own gives "not-root" with the message as
    // "detail".
    Coded coded = failure.coded;
    if (coded.code.empty()) {
        coded = {fallbackCode(failure.code), {{"detail", failure.message}}};
    }
    if (failure.reason.empty()) {
        coded.fields.push_back({"holds", heldBy(failure).code});
    }
    return codedText(coded);
}

std::string errorOutput(const Failure& failure) {
    return errorLine(failure) + '\t' + errorFields(failure);
}

std::string groupDigits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come, so groups are aligned from the right: 1234567 gets a
        // space before index 1 (six left) and index 4 (three left), giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ' ';
        }
        out += digits[i];
    }
    return out;
}

}  // namespace helper
