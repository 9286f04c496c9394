// Image formats: told by their first bytes, and the decoded size where a format records it.
// Everything here runs in the child that has the requesting user's rights (source/image.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace helper {

enum class Format { raw, xz, zstd, gzip, bzip2, zip };

/// The format of a file that starts with `head` (its first bytes, up to 8; fewer for a short
/// file). Anything that is none of the compressed formats is a raw image, whatever its name.
Format detectFormat(std::span<const std::uint8_t> head);

/// "xz", "zstd", "gzip", "bzip2", "zip"; "raw".
const char* formatName(Format format);

/// The largest window a zstd image may need (32 MiB: `zstd --ultra -20`); larger ones are
/// refused, as their decoder alone would take more memory than the helper allows itself.
inline constexpr unsigned kZstdWindowLogMax = 25;
/// What one xz block may need to decode (its filters' memory, about its dictionary): an image
/// with a block that needs more is refused (xz -9 needs 65 MiB).
inline constexpr std::uint64_t kXzMemlimit = std::uint64_t{72} << 20;
/// The xz decoder's threads: one per usable processor, at most this many.
inline constexpr unsigned kXzThreadsMost = 16;
/// What the xz decoder's threads may hold together (each a block's filters and its compressed
/// and decoded bytes): a quarter of the machine's memory, at least kXzMemlimit, at most this.
/// Past it liblzma runs fewer threads, down to one, which needs no more than kXzMemlimit.
inline constexpr std::uint64_t kXzThreadsMemoryMost = std::uint64_t{512} << 20;

/// Where a zip's one image lies.
struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;  ///< 0 stored, 8 deflated
    std::uint64_t dataOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
};

/// Reads the central directory of the zip file `fd` of `fileSize` bytes (zip64 included): its
/// one file entry (folders are skipped). Refuses several files, none, encrypted or split
/// archives, methods other than stored and deflated, and entries outside the file.
std::expected<ZipEntry, std::string> readZipEntry(int fd, std::uint64_t fileSize);

/// The decoded size that `format` records: the xz index (every stream), the content size of
/// every zstd frame, the zip's central directory. nullopt where only decoding can tell (gzip,
/// bzip2, a zstd frame without its size). The error text for a file that is truncated, corrupt
/// or needs more memory than allowed.
std::expected<std::optional<std::uint64_t>, std::string> declaredSize(Format format, int fd,
                                                                      std::uint64_t fileSize);

}  // namespace helper
