/*
 * Looks for the SHA-256 that a sums file lying beside an image lists for it. findPublishedSum
 * reads the folder's names, sumsFileCandidates picks and orders the ones worth opening,
 * readSumsFile loads them one at a time, and publishedDigestFor searches the text with
 * parseSumsLine. The first file that yields a digest ends the search. A file that cannot be read,
 * does not mention the image or contradicts itself is passed over for the next.
 */
#include "app/sums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/drives.h"
#include "base/fd.h"
#include "base/text.h"

namespace {

constexpr std::size_t kHexDigits = 64;
/// A sums file lists files, not data: anything bigger is not one.
constexpr off_t kMaxSumsFileBytes = 16 << 20;

/// The 64 hex digits at the start of `s` in lower case, or nothing.
std::optional<std::string> digestAt(std::string_view s) {
    // Only the first 64 characters are judged; what may follow them is for the caller to check.
    if (s.size() < kHexDigits) {
        return std::nullopt;
    }
    std::string hex(s.substr(0, kHexDigits));
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return hex;
}

/// sha256sum's escaping of a name that holds '\', a line feed or a carriage return.
std::optional<std::string> unescapeName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        // Escapes are taken in pairs from the left, so two backslashes and an "n" give one
        // backslash and the letter, not a line feed. A lone backslash at the end, or an unknown
        // pair, rejects the whole name.
        if (++i == name.size()) {
            return std::nullopt;
        }
        switch (name[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

/// BSD form after its tag: "(NAME) = HEX" or "(NAME)= HEX", the name taken up to the last
/// closing parenthesis before the digest, so that names holding ") = " still read.
std::optional<SumsLine> parseTagged(std::string_view rest) {
    for (std::string_view separator : {") = ", ")= "}) {
        // The extra 1 stands for the opening parenthesis. This bound keeps both subtractions below
        // from wrapping around.
        if (rest.size() < 1 + separator.size() + kHexDigits) {
            continue;
        }
        // The position is counted back from the end. For "(a.iso) = " and 64 digits the size is
        // 74, so the separator must start at 74 - 64 - 4 = 6, and the name is the 5 characters
        // from index 1.
        std::size_t at = rest.size() - kHexDigits - separator.size();
        if (rest.substr(at, separator.size()) != separator) {
            continue;
        }
        auto hex = digestAt(rest.substr(at + separator.size()));
        std::string_view name = rest.substr(1, at - 1);
        if (!hex || name.empty()) {
            return std::nullopt;
        }
        return SumsLine{std::move(*hex), std::string(name)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<SumsLine> parseSumsLine(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // A backslash before the digest or tag marks the name as escaped. It is removed first so that
    // both forms parse as usual.
    bool escaped = line.starts_with('\\');
    if (escaped) {
        line.remove_prefix(1);
    }
    std::optional<SumsLine> parsed;
    for (std::string_view tag : {"SHA256 (", "SHA256(", "SHA2-256(", "SHA2-256 ("}) {
        if (line.starts_with(tag)) {
            // The tag's parenthesis is the first character handed on.
            parsed = parseTagged(line.substr(tag.size() - 1));
            break;
        }
    }
    // A tagged line that parseTagged refused also comes here, but its leading "S" is no hex digit,
    // so it is refused again.
    if (!parsed) {
        // "HEX NAME", "HEX  NAME" (text) or "HEX *NAME" (binary).
        auto hex = digestAt(line);
        // At least 66 characters are needed: the digest, a blank and one more. The length is
        // tested before the blank is looked up by index.
        if (!hex || line.size() < kHexDigits + 2 || line[kHexDigits] != ' ') {
            return std::nullopt;
        }
        std::string_view name = line.substr(kHexDigits + 1);
        // Just one marker is removed, so in the two-blank form a name that itself begins with a
        // blank keeps it.
        if (name.starts_with(' ') || name.starts_with('*')) {
            name.remove_prefix(1);
        }
        if (name.empty()) {
            return std::nullopt;
        }
        parsed = SumsLine{std::move(*hex), std::string(name)};
    }
    if (escaped) {
        auto name = unescapeName(parsed->name);
        if (!name) {
            return std::nullopt;
        }
        parsed->name = std::move(*name);
    }
    return parsed;
}

// Reads the whole text and does not stop at the first match, because a later line may disagree.
// The same digest listed twice is accepted; two different ones for the image give nothing, since
// neither can be preferred.
std::optional<std::string> publishedDigestFor(std::string_view text, std::string_view imageName,
                                              bool bareDigestIsImage) {
    std::optional<std::string> found;
    bool contradicted = false;
    auto take = [&](std::string hex) {
        if (found && *found != hex) {
            contradicted = true;
        }
        found = std::move(hex);
    };
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its line feed; the text is then emptied, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (auto parsed = parseSumsLine(line)) {
            std::string_view name = parsed->name;
            if (name.starts_with("./")) {
                name.remove_prefix(2);
            }
            // Other folders' entries do not count: for "x.iso", the listed name "./x.iso" matches
            // but "sub/x.iso" does not.
            if (name.find('/') == std::string_view::npos && name == imageName) {
                take(std::move(parsed->hex));
            }
        } else if (bareDigestIsImage) {
            // parseSumsLine refuses a digest without a name, so such a line arrives here. After
            // trimming it must be exactly 64 characters, which keeps longer hashes from being cut
            // down to a false match.
            std::string bare = base::trim(line);
            if (bare.size() == kHexDigits) {
                if (auto hex = digestAt(bare)) {
                    take(std::move(*hex));
                }
            }
        }
    }
    if (contradicted) {
        return std::nullopt;
    }
    return found;
}

void to_json(nlohmann::json& j, const PublishedSum& sum) {
    j = nlohmann::json{{"file", sum.file}, {"expected", sum.expected}};
}

std::vector<std::string> sumsFileCandidates(std::string_view imageName,
                                            const std::vector<std::string>& entries) {
    // The image itself is left out, so an image that happens to bear one of these names is not
    // read as its own sums file.
    auto present = [&](std::string_view name) {
        return name != imageName && std::ranges::find(entries, name) != entries.end();
    };
    std::vector<std::string> candidates;
    std::string ownFile(imageName);
    ownFile += ".sha256";
    // The order is the order of trial: the file named after the image comes before the lists that
    // may cover many files. Names are compared with exact case.
    const std::array<std::string_view, 5> fixed = {ownFile, "SHA256SUMS", "SHA256SUMS.txt",
                                                   "sha256sum.txt", "sha256sums.txt"};
    for (std::string_view name : fixed) {
        if (present(name)) {
            candidates.emplace_back(name);
        }
    }
    std::vector<std::string> fedora;
    for (const auto& name : entries) {
        if (name.ends_with("-CHECKSUM") && present(name)) {
            fedora.push_back(name);
        }
    }
    // Sorting makes the order of trial independent of the order of `entries`.
    std::ranges::sort(fedora);
    candidates.insert(candidates.end(), fedora.begin(), fedora.end());
    return candidates;
}

namespace {

/// The whole of the regular file at `path` when it holds at most kMaxSumsFileBytes; nothing
/// otherwise. Never waits: a FIFO or device by that name is not opened for reading.
std::optional<std::string> readSumsFile(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kMaxSumsFileBytes) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after every piece, so memory stays within the limit plus one buffer even if the
        // file keeps growing.
        if (text.size() > static_cast<std::size_t>(kMaxSumsFileBytes)) {
            return std::nullopt;  // it grew while being read
        }
    }
}

}  // namespace

std::optional<PublishedSum> findPublishedSum(const std::string& imagePath) {
    // "/isos/x.iso" splits into "/isos" and "x.iso", "/x.iso" into "/" and "x.iso", and a plain
    // "x.iso" is looked up in ".".
    std::size_t slash = imagePath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : imagePath.substr(0, slash);
    std::string imageName = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    // A path that is empty or ends in a slash names no image.
    if (imageName.empty()) {
        return std::nullopt;
    }
    auto entries = readDirNames(folder);
    if (!entries) {
        return std::nullopt;
    }
    std::string ownFile = imageName;
    ownFile += ".sha256";
    for (const auto& candidate : sumsFileCandidates(imageName, *entries)) {
        auto text = readSumsFile(folder + "/" + candidate);
        if (!text) {
            continue;
        }
        // A digest without a name is accepted only from the image's own ".sha256" file; in a
        // shared list nothing would tie it to this image.
        if (auto hex = publishedDigestFor(*text, imageName, candidate == ownFile)) {
            return PublishedSum{candidate, std::move(*hex)};
        }
    }
    return std::nullopt;
}
