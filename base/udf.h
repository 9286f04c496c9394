// Reading a UDF file system's tree from an image file, in user space: the app (when an image is
// chosen) and the helper's child with the user's rights (when its files are copied) share it.
// Only what a disc image needs: 2048-byte sectors, type 1 partition maps, file entries with
// short, long, extended or embedded allocation descriptors (their continuations included).
// Every field read from the image is checked against the image's size and the limits below, so
// a hostile image gives an error, never a crash or an endless walk.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace base::udf {

inline constexpr std::uint32_t kSectorSize = 2048;

/// Where a piece of a file's data lies: `length` bytes at `offset` of the image, or `length`
/// zero bytes (an allocated but unrecorded, or unallocated, extent) when `zeros` is set.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool zeros = false;
    bool operator==(const Extent&) const = default;
};

/// A directory or a file of the tree.
struct Entry {
    std::string path;  ///< relative, '/'-separated, UTF-8: "sources/install.wim"
    bool directory = false;
    std::uint64_t size = 0;  ///< files: their length in bytes; directories: 0
    /// Files: the extents that hold their `size` bytes, in order, summing to `size`. Empty for a
    /// file whose data is embedded in its entry (then `embedded` holds it) or that is empty.
    std::vector<Extent> extents;
    std::string embedded;  ///< files with their data inside their file entry
};

/// A UDF file system's name and its whole tree.
struct Volume {
    std::string name;  ///< the logical volume identifier, UTF-8 ("CCCOMA_X64FRE_EN-US_DV9")
    /// Every directory (the root excepted) and file, each directory before what it holds.
    std::vector<Entry> entries;
};

/// What a walk may cost at most; past it the image is refused. The budget is sized to a real
/// Windows installer with ample room: a Windows 11 ISO holds about 1 000 folders and 1 000–2 000
/// files, nearly all in one extent each, and install.wim (up to about 6 GB) in a handful of
/// extents, as a UDF extent is under 1 GiB: some 3 000 extents in all. Its folders are one or two
/// blocks each, the largest (sources) about 100 KiB, some 4 MiB together, and its tree in memory
/// under 1 MiB. A hostile image over the budget costs the reader no more than the budget: about
/// `maxTreeBytes` of memory, plus one folder of at most `maxDirectoryBytes` at a time.
struct Limits {
    /// Entries of the whole tree, as many as the helper takes (`maxTreeBytes` mostly comes first).
    std::size_t maxEntries = 500000;
    std::size_t maxDepth = 64;  ///< past it the tree is refused as damaged, not as over the budget
    /// One folder's length (a folder of 32 767 long names takes about 5 MiB).
    std::uint64_t maxDirectoryBytes = std::uint64_t{8} << 20;
    /// Extents of the whole tree, files' and folders' alike (20 times a real installer's).
    std::size_t maxExtents = 65536;
    /// Allocation extent descriptors read in the whole tree (a real installer has none or a few).
    std::size_t maxAllocationExtents = 4096;
    /// The tree as held (each entry, its path, its extents, embedded data) plus every folder's
    /// bytes as read: 16 times a real installer's.
    std::uint64_t maxTreeBytes = std::uint64_t{64} << 20;
};

/// Every error of readVolume for a tree over the budget of `Limits` begins with this; such an
/// image is refused whole, whatever it holds.
inline constexpr std::string_view kOverBudget = "its tree is larger than any Windows installer's";

/// True when `error`, from readVolume, says the tree is over the budget.
bool isOverBudget(std::string_view error);

/// True when the volume recognition sequence from byte 32 768 on holds a UDF file system's
/// marks: BEA01, then NSR02 or NSR03, then TEA01. Read errors count as false.
bool hasUdfMarks(int fd);

/// The volume name and whole tree of the UDF file system in `fd` (an image of `imageSize`
/// bytes, read with pread). The error says what in the image is wrong or unsupported.
std::expected<Volume, std::string> readVolume(int fd, std::uint64_t imageSize,
                                              const Limits& limits = {});

/// Decodes an OSTA compressed Unicode (CS0) identifier of `length` bytes: compression id 8
/// (one byte per character, Latin-1) or 16 (big-endian UTF-16, surrogate pairs joined) to
/// UTF-8. An empty or unknown encoding or an unpaired surrogate is an error.
std::expected<std::string, std::string> decodeCs0(const std::uint8_t* bytes, std::size_t length);

}  // namespace base::udf
