#include "base/text.h"

#include <system_error>

namespace base {

std::string errnoText(int err) {
    return std::system_category().message(err);  // strerror_r underneath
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
