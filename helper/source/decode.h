// Decoding a compressed image, piece by piece. Runs in the child that has the requesting user's
// rights (source/image.h), never in the root helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "helper/source/formats.h"

namespace helper {

/// Takes each decoded piece (at most 256 KiB, in order); false stops the decode.
using DecodedSink = std::function<bool(std::span<const std::byte>)>;
/// Told how many bytes of the compressed file were read so far, after each read of about 1 MiB.
using ReadProgress = std::function<void(std::uint64_t)>;

/// How xz is decoded: on up to `threads` threads, one block each, which together hold no more
/// than `memory`. A block that needs more alone is decoded on the calling thread, within
/// kXzMemlimit as every block is; so is a block whose header does not record its sizes (a file
/// made on one thread).
struct XzThreads {
    std::uint32_t threads = 1;
    std::uint64_t memory = kXzMemlimit;
};

/// The xz decoder's threads for `processors` usable processors and `physicalMemory` bytes (0
/// where unknown): one per processor up to kXzThreadsMost, within a quarter of the memory, no
/// less than kXzMemlimit and no more than kXzThreadsMemoryMost.
XzThreads xzThreadsFor(unsigned processors, std::uint64_t physicalMemory);

/// Decodes the file `fd` of `fileSize` bytes in `format` (not raw) from its start: every gzip
/// member, bzip2 and xz stream and zstd frame, one after the other; a zip's one image. Returns
/// the number of decoded bytes handed to `out`, or the error text for a corrupt or truncated
/// file or one that needs more memory than allowed (formats.h). Stops early, without error,
/// when `out` returns false. xz is decoded on `xz`'s threads, by default this process's
/// (xzThreadsFor its usable processors and the machine's memory).
std::expected<std::uint64_t, std::string> decodeImage(Format format, int fd, std::uint64_t fileSize,
                                                      const DecodedSink& out,
                                                      const ReadProgress& progress,
                                                      std::optional<XzThreads> xz = std::nullopt);

}  // namespace helper
