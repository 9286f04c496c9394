// Decoding a compressed image, piece by piece. Runs in the child that has the requesting user's
// rights (source/image.h), never in the root helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "helper/source/formats.h"

namespace helper {

/// Takes each decoded piece (at most 256 KiB, in order); false stops the decode.
using DecodedSink = std::function<bool(std::span<const std::byte>)>;
/// Told how many bytes of the compressed file were read so far, after each read of about 1 MiB.
using ReadProgress = std::function<void(std::uint64_t)>;

/// Decodes the file `fd` of `fileSize` bytes in `format` (not raw) from its start: every gzip
/// member, bzip2 and xz stream and zstd frame, one after the other; a zip's one image. Returns
/// the number of decoded bytes handed to `out`, or the error text for a corrupt or truncated
/// file or one that needs more memory than allowed (formats.h). Stops early, without error,
/// when `out` returns false. xz is decoded on two threads where its blocks allow it.
std::expected<std::uint64_t, std::string> decodeImage(Format format, int fd, std::uint64_t fileSize,
                                                      const DecodedSink& out,
                                                      const ReadProgress& progress);

}  // namespace helper
