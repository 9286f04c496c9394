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
        if (failure.code == ExitCode::verifyMismatch) {
            holds = "the drive does not hold the image";
        }
        line = failure.message + "; " + holds;
    }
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
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ' ';
        }
        out += digits[i];
    }
    return out;
}

std::string sizeText(std::uint64_t bytes) {
    static constexpr struct {
        std::uint64_t unit;
        const char* name;
    } kUnits[] = {
        {1'000'000'000'000, "TB"}, {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "kB"}};
    for (const auto& u : kUnits) {
        if (bytes >= u.unit) {
            std::uint64_t tenths = (bytes * 10 + u.unit / 2) / u.unit;
            if (bytes > UINT64_MAX / 10) {
                tenths = bytes / (u.unit / 10);
            }
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + u.name;
        }
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace helper
