#include "failure.h"

#include <cstring>

namespace helper {

std::string errnoText(int err) {
    const char* text = strerrordesc_np(err);
    return text ? text : "error " + std::to_string(err);
}

}  // namespace helper
