#include "helper/target/fat_names.h"

#include <algorithm>

namespace helper {
namespace {

/// Characters a short name may hold besides A-Z and 0-9.
bool shortNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("$%'-_@~`!(){}^#&").find(c) != std::string_view::npos;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Decodes one UTF-8 sequence at `s[i]`; the code point, or nullopt when malformed (overlong,
/// a surrogate, past U+10FFFF, cut short).
std::optional<char32_t> decodeAt(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp;
    if (b < 0x80) {
        ++i;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        return std::nullopt;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) {
        return std::nullopt;  // cut short
    }
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
        return std::nullopt;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty()) {
        return "it has an empty component";
    }
    if (name == "." || name == "..") {
        return "it has a \"" + std::string(name) + "\" component";
    }
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        auto cp = decodeAt(name, i);
        if (!cp) {
            return "it is not valid UTF-8";
        }
        if (*cp < 0x20 || *cp == 0x7F) {
            return "a name holds a control character";
        }
        if (*cp < 0x80 &&
            std::string_view("\"*:<>?\\|").find(static_cast<char>(*cp)) != std::string_view::npos) {
            return std::string("a name holds '") + static_cast<char>(*cp) +
                   "', which FAT cannot hold";
        }
        units += *cp >= 0x10000 ? 2 : 1;
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "a name ends in a dot or a blank, which FAT cannot hold";
    }
    if (units > kMaxLongName) {
        return "a name is longer than 255 characters";
    }
    return std::nullopt;
}

ShortName blank() {
    ShortName n;
    n.fill(' ');
    return n;
}

}  // namespace

std::optional<std::string> fatPathProblem(std::string_view path) {
    if (path.empty()) {
        return "it is empty";
    }
    if (path.front() == '/') {
        return "it is absolute";
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (auto p = nameProblem(path.substr(start, slash - start))) {
            return p;
        }
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        start = slash + 1;
    }
}

std::u16string toUtf16(std::string_view name) {
    std::u16string out;
    for (std::size_t i = 0; i < name.size();) {
        auto cp = decodeAt(name, i);
        if (!cp) {
            out += u'_';
            ++i;
            continue;
        }
        if (*cp >= 0x10000) {
            char32_t v = *cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(*cp);
        }
    }
    return out;
}

std::optional<ShortName> exactShortName(std::string_view name) {
    auto dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 ||
        (dot != std::string_view::npos && ext.empty())) {
        return std::nullopt;
    }
    if (!std::all_of(base.begin(), base.end(), shortNameChar) ||
        !std::all_of(ext.begin(), ext.end(), shortNameChar)) {
        return std::nullopt;
    }
    ShortName n = blank();
    std::copy(base.begin(), base.end(), n.begin());
    std::copy(ext.begin(), ext.end(), n.begin() + 8);
    return n;
}

std::optional<ShortName> ShortNames::assign(std::string_view name) {
    std::string up;
    for (char c : name) {
        up += upper(c);
    }
    if (auto exact = exactShortName(up); exact && reserve(*exact)) {
        return exact;
    }
    // The basis: blanks and leading dots dropped, the last dot splits name and extension.
    std::string trimmed;
    bool leading = true;
    for (char c : up) {
        if (c == ' ' || (leading && c == '.')) {
            continue;
        }
        leading = false;
        trimmed += c;
    }
    auto lastDot = trimmed.rfind('.');
    std::string base, ext;
    auto keep = [](char c) { return shortNameChar(c) ? c : '_'; };
    for (std::size_t i = 0; i < trimmed.size() && i < lastDot; ++i) {
        if (trimmed[i] == '.') {
            continue;
        }
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) {
            continue;  // the rest of a multi-byte character already became one '_'
        }
        if (base.size() < 8) {
            base += keep(trimmed[i]);
        }
    }
    if (lastDot != std::string::npos) {
        for (std::size_t i = lastDot + 1; i < trimmed.size() && ext.size() < 3; ++i) {
            if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) {
                continue;
            }
            ext += keep(trimmed[i]);
        }
    }
    if (base.empty()) {
        base += '_';
    }
    for (unsigned tail = 1; tail < 1000000; ++tail) {
        // Appended rather than "~" + ...: GCC 12 at -O3 takes that for an overlapping copy.
        std::string suffix(1, '~');
        suffix += std::to_string(tail);
        std::string head = base.substr(0, 8 - suffix.size()) + suffix;
        ShortName n = blank();
        std::copy(head.begin(), head.end(), n.begin());
        std::copy(ext.begin(), ext.end(), n.begin() + 8);
        if (reserve(n)) {
            return n;
        }
    }
    return std::nullopt;
}

std::uint8_t shortNameChecksum(const ShortName& name) {
    std::uint8_t sum = 0;
    for (char c : name) {
        sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) +
                                        static_cast<std::uint8_t>(c));
    }
    return sum;
}

std::string foldCase(std::string_view name) {
    std::string out;
    for (char c : name) {
        out += upper(c);
    }
    return out;
}

std::string fatLabel(std::string_view volumeName) {
    std::string label;
    for (std::size_t i = 0; i < volumeName.size() && label.size() < 11; ++i) {
        char c = upper(volumeName[i]);
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
            continue;  // continuation bytes of a character already replaced
        }
        label += shortNameChar(c) || c == ' ' ? c : '_';
    }
    while (!label.empty() && label.back() == ' ') {
        label.pop_back();
    }
    return label.empty() ? "WINDOWS" : label;
}

}  // namespace helper
