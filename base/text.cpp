/*
 * Turns error numbers, sizes, code points and paths into text without consulting the process
 * locale. Both sizeText overloads format through inUnit and differ in who picks the unit, while
 * percentEscape and percentUnescape share safeByte, so that the two agree on which bytes stand for
 * themselves. The functions keep no state between calls.
 */
#include "base/text.h"

#include <string.h>

#include <iterator>

namespace base {
namespace {

struct Unit {
    std::uint64_t bytes;
    const char* name;
};

/// Indexed by SizeUnit.
constexpr Unit kUnits[] = {
    {1'000, "kB"}, {1'000'000, "MB"}, {1'000'000'000, "GB"}, {1'000'000'000'000, "TB"}};

// '%' must stay out of this set, or percentUnescape could not tell an escape from a literal.
// Non-ASCII bytes fail every test here, so they are escaped.
bool safeByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("._/:,+@~-").find(c) != std::string_view::npos;
}

// Takes lower-case digits too, although percentEscape writes capitals; -1 marks a character that
// is no digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string inUnit(std::uint64_t bytes, const Unit& unit) {
    // Whole tenths of the unit, a half rounded up; no intermediate exceeds `bytes`, so sizes
    // near 2^64 do not overflow. std::to_string of an integer ignores the locale.
    const std::uint64_t tenth = unit.bytes / 10;
    // For 67'108'864 in MB a tenth is 100'000: 671 tenths with 8'864 left over, less than half,
    // giving "67.1 MB".
    const std::uint64_t tenths = bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + unit.name;
}

}  // namespace

std::string errnoText(int err) {
    // The untranslated text: the page is English whatever LC_MESSAGES says, and this needs no
    // shared buffer.
    const char* text = ::strerrordesc_np(err);
    return text ? text : "Unknown error " + std::to_string(err);
}

void appendUtf8(std::string& out, char32_t cp) {
    // U+20AC falls in the third range and becomes E2 82 AC: the top 4 bits, then two groups of 6.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

std::string sizeText(std::uint64_t bytes) {
    // Tests the counter before lowering it, so the unsigned index goes from TB down to kB and
    // stops without wrapping.
    for (auto unit = std::size(kUnits); unit-- > 0;) {
        if (bytes >= kUnits[unit].bytes) {
            return inUnit(bytes, kUnits[unit]);
        }
    }
    return std::to_string(bytes) + " bytes";
}

std::string sizeText(std::uint64_t bytes, SizeUnit unit) {
    return inUnit(bytes, kUnits[static_cast<std::size_t>(unit)]);
}

std::string percentEscape(std::string_view value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (safeByte(c)) {
            out += c;
        } else {
            // Through unsigned char, since a plain char may be negative for bytes from 0x80 up and
            // would index before the table.
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

std::optional<std::string> percentUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must exist: "a%20" passes with i = 1 and size 4, "a%2" does not.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else if (safeByte(text[i])) {
            out += text[i];
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace base
