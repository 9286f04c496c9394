#include "base/text.h"

#include <string.h>

namespace base {

std::string errnoText(int err) {
    // The untranslated text: the page is English whatever LC_MESSAGES says, and this needs no
    // shared buffer.
    const char* text = ::strerrordesc_np(err);
    return text ? text : "Unknown error " + std::to_string(err);
}

std::string trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

}  // namespace base
