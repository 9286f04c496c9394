#include "helper/target/fat_names.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace helper {
namespace {

/// FAT's up-case table for the BMP (fat_upcase.pl writes it).
struct UpcasePair {
    std::uint16_t from, to;
};
constexpr UpcasePair kUpcase[] = {
#include "helper/target/fat_upcase.inc"
};

/// Characters a short name may hold besides A-Z and 0-9.
bool shortNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("$%'-_@~`!(){}^#&").find(c) != std::string_view::npos;
}

// Ignores the locale and leaves bytes from 0x80 up alone, so UTF-8 sequences survive it.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Decodes one UTF-8 sequence at `s[i]`; the code point, or nullopt when malformed (overlong,
/// a surrogate, past U+10FFFF, cut short).
std::optional<char32_t> decodeAt(std::string_view s, std::size_t& i) {
    // `i` moves only on success; after a failure the caller has to step on itself or stop.
    auto b = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp;
    if (b < 0x80) {
        ++i;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1;
        // The lead byte gives the length and the top bits, and each further byte adds six: C3 A9
        // becomes 3 << 6 | 0x29 = 0xE9.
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
    // The lead byte counts too, so having exactly `extra` bytes left is one too few.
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
    // The smallest code point allowed for each length, by number of extra bytes: C0 AF would
    // decode to 0x2F, which belongs in one byte, and is refused.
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
        // Counted in UTF-16 units, as long names are stored: a character past U+FFFF takes two of
        // the 255.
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
        // For the last component `slash` is npos, and substr cuts the oversized length to what is
        // left. A trailing or doubled slash yields an empty component and is refused.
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
        // A malformed byte turns into one '_' and decoding resumes at the next, so this function
        // has no failure to report.
        if (!cp) {
            out += u'_';
            ++i;
            continue;
        }
        if (*cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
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
    // Split at the first dot: a second one falls into the extension, where shortNameChar turns it
    // down. Lower case fails as well, so "SETUP.EXE" passes and "Setup.exe" does not.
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
    // Fixed buffers: the basis has at most 8 characters, the extension 3.
    std::array<char, 8> base{};
    std::size_t baseSize = 0;
    std::array<char, 3> ext{};
    std::size_t extSize = 0;
    auto keep = [](char c) { return shortNameChar(c) ? c : '_'; };
    for (std::size_t i = 0; i < trimmed.size() && i < lastDot; ++i) {
        if (trimmed[i] == '.') {
            continue;
        }
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) {
            continue;  // the rest of a multi-byte character already became one '_'
        }
        if (baseSize < base.size()) {
            base[baseSize++] = keep(trimmed[i]);
        }
    }
    if (lastDot != std::string::npos) {
        for (std::size_t i = lastDot + 1; i < trimmed.size() && extSize < ext.size(); ++i) {
            if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) {
                continue;
            }
            ext[extSize++] = keep(trimmed[i]);
        }
    }
    if (baseSize == 0) {
        base[baseSize++] = '_';
    }
    // A tail of `digits` digits keeps the basis's first 7 - `digits` characters, so names
    // whose bases share those (and the extension) compete for the same tails. Tails below a
    // run's next one are all held, as names are never given back: the search resumes there
    // and gives the name a search from ~1 would give, at a cost linear in the names.
    std::uint32_t bound = 10;
    for (std::size_t digits = 1; digits <= 6; ++digits, bound *= 10) {
        const std::size_t prefix = std::min(baseSize, 7 - digits);
        // The run's key: the kept characters, the digit count and the extension.
        std::string run(base.data(), prefix);
        run += static_cast<char>('0' + digits);
        run.append(ext.data(), extSize);
        auto it = nextTail_.try_emplace(std::move(run), bound / 10).first;
        for (std::uint32_t& tail = it->second; tail < bound; ++tail) {
            ShortName n = blank();
            std::copy_n(base.begin(), prefix, n.begin());
            n[prefix] = '~';
            for (std::size_t d = digits, t = tail; d > 0; --d, t /= 10) {
                n[prefix + d] = static_cast<char>('0' + t % 10);
            }
            std::copy_n(ext.begin(), extSize, n.begin() + 8);
            if (reserve(n)) {
                ++tail;
                return n;
            }
        }
    }
    return std::nullopt;
}

std::uint8_t shortNameChecksum(const ShortName& name) {
    std::uint8_t sum = 0;
    for (char c : name) {
        // Rotates the sum right by one bit, then adds the next byte modulo 256. All 11 bytes
        // count, padding blanks included.
        sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) +
                                        static_cast<std::uint8_t>(c));
    }
    return sum;
}

std::string foldCase(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t at = i;
        auto cp = decodeAt(name, i);
        if (!cp) {
            out += name[i++];  // not UTF-8: compared as it stands
            continue;
        }
        if (*cp > 0xFFFF) {
            out.append(name.substr(at, i - at));
            continue;
        }
        const std::uint16_t unit = static_cast<std::uint16_t>(*cp);
        const auto* hit =
            std::lower_bound(std::begin(kUpcase), std::end(kUpcase), unit,
                             [](const UpcasePair& p, std::uint16_t u) { return p.from < u; });
        base::appendUtf8(out, hit != std::end(kUpcase) && hit->from == unit ? hit->to : *cp);
    }
    return out;
}

std::string fatLabel(std::string_view volumeName) {
    // mkfs.fat refuses a label that starts with a blank, and one that ends with blanks is padded
    // with them anyway: blanks are dropped at both ends.
    std::size_t start = volumeName.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        start = volumeName.size();
    }
    std::string label;
    for (std::size_t i = start; i < volumeName.size() && label.size() < 11; ++i) {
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
