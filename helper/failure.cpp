/*
 * Turns a Failure into the one line shown to the user, and groups the digits of large numbers for
 * reading.
 */
#include "helper/failure.h"

namespace helper {

std::string errorLine(const Failure& failure) {
    std::string line = failure.reason;
    if (line.empty()) {
        const char* holds = "nothing was written";
        switch (failure.drive) {
            case DriveState::untouched:
                break;
            case DriveState::wiped:
            case DriveState::formatting:
                holds = "the drive was changed and holds no usable data";
                break;
            case DriveState::unverified:
                holds = "the image was written to the drive but not verified";
                break;
        }
        // A mismatch overrides the text picked from the drive state.
        if (failure.code == ExitCode::verifyMismatch) {
            holds = "the drive does not hold the image";
        }
        line = failure.message + "; " + holds;
    }
    // A path may contain line breaks, which would split the line.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

std::string groupDigits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A blank precedes each digit that has a multiple of three digits left: 1234567 is split
        // at i = 1 and i = 4.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ' ';
        }
        out += digits[i];
    }
    return out;
}

}  // namespace helper
