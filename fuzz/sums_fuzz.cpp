// The sums file parser: the input is a sums file; the first line names the image.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/sums.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    // Without a newline the image name is empty, but the loop and the lookups below still parse
    // the whole input.
    const std::string_view image = text.substr(0, newline == text.npos ? 0 : newline);
    for (std::string_view rest = text; !rest.empty();) {
        auto end = rest.find('\n');
        auto line = parseSumsLine(rest.substr(0, end));
        // A line may be refused, but one that parses must carry exactly 64 characters of digest;
        // the trap makes a breach a crash the fuzzer reports.
        if (line && line->hex.size() != 64) {
            __builtin_trap();
        }
        rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
    }
    for (bool bare : {false, true}) {
        auto digest = publishedDigestFor(text, image, bare);
        if (digest && digest->size() != 64) {
            __builtin_trap();
        }
    }
    return 0;
}
