// Names on a FAT file system: which of the image's paths FAT can hold, the short (8.3) name each
// long name gets, the long-name entries' checksum, and the volume label.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace helper {

/// An 8.3 name as a directory entry holds it: 8 characters of name, 3 of extension, blank
/// padded, upper case.
using ShortName = std::array<char, 11>;

inline constexpr std::size_t kMaxLongName = 255;  ///< UTF-16 units in one long name

/// Why `path` cannot be a path on FAT, or nullopt when it can: it must be relative,
/// '/'-separated, valid UTF-8, without empty, "." or ".." components; no name may hold a
/// control character or any of "*:<>?\|, end in a dot or a blank, or be longer than 255
/// UTF-16 units.
std::optional<std::string> fatPathProblem(std::string_view path);

/// `name` (valid UTF-8, as fatPathProblem allows) in UTF-16.
std::u16string toUtf16(std::string_view name);

/// `name` as it stands when it is a short name (upper case, 1 to 8 characters, an optional
/// dot and 1 to 3 more, all from the characters short names allow): it then needs no long
/// name.
std::optional<ShortName> exactShortName(std::string_view name);

/// The short names of one folder: names that are short names as they stand are reserved first
/// (reserve), then every other name gets a unique one (assign): its upper-case form if that is
/// a short name nobody holds, otherwise a basis of at most 6 characters with a numeric tail
/// ("LONGFI~1.TXT"), characters a short name cannot hold becoming '_'. The lowest free tail is
/// found in time linear in the names given (the next tail to try is kept for each basis), so a
/// folder of tens of thousands of names that share a basis is named at once.
class ShortNames {
  public:
    /// False when `name` is already held.
    bool reserve(const ShortName& name) { return used_.insert(name).second; }
    /// A unique short name for the long name `name`; nullopt when a million tails are taken.
    std::optional<ShortName> assign(std::string_view name);

  private:
    std::set<ShortName> used_;
    /// For each run of candidates (the basis's characters a tail keeps, the tail's digit count,
    /// the extension): the next tail to try; all below it are held.
    std::unordered_map<std::string, std::uint32_t> nextTail_;
};

/// The checksum a long name's entries carry of their short name.
std::uint8_t shortNameChecksum(const ShortName& name);

/// `name` folded for FAT's comparison without regard to case, as its up-case table folds:
/// every character of the BMP to its simple upper case (Unicode's one-to-one mapping, so "é"
/// and "É" are one name, "ß" stays itself); characters past the BMP stand as they are.
std::string foldCase(std::string_view name);

/// The FAT volume label for the image's volume name: ASCII upper case, at most 11 characters,
/// every character a label cannot hold becoming '_', blanks dropped at both ends; "WINDOWS"
/// when nothing is left.
std::string fatLabel(std::string_view volumeName);

}  // namespace helper
