// Compressing a saved drive's bytes into a file. Runs in the child that has the requesting
// user's rights (source/save_file.h), never in the root helper.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helper/source/formats.h"

namespace helper {

/// The format a saved image's name asks for: ".img" raw, ".img.zst" zstd, ".img.xz" xz,
/// ".img.gz" gzip (in any letter case); nullopt for any other name.
std::optional<Format> saveFormatOf(std::string_view name);

/// What the encoders may use together: a quarter of the memory (as the xz tool allows its
/// threads), at least 64 MiB, at most 2 GiB. xz and zstd take as many threads as there are
/// processors within it; gzip has one.
std::uint64_t encoderMemoryBound();

/// Bytes in, the file's bytes out, written in order to a descriptor.
class Encoder {
  public:
    virtual ~Encoder() = default;
    /// Takes the next bytes. The errno value of a failed write to the file, or EIO with the
    /// library's text in `why`.
    virtual std::expected<void, int> write(std::span<const std::byte> bytes) = 0;
    /// Ends the stream and writes what is left.
    virtual std::expected<void, int> finish() = 0;
    /// The library's text for the last failure that was not the file's.
    const std::string& why() const { return why_; }

    /// An encoder of `format` (raw, zstd, xz or gzip) writing to `fd`, for `size` bytes in all
    /// (recorded in the zstd frame and the xz index, so that a burn knows it without counting),
    /// within encoderMemoryBound(). The library's text when it cannot be made.
    static std::expected<std::unique_ptr<Encoder>, std::string> make(Format format, int fd,
                                                                     std::uint64_t size);

  protected:
    std::string why_;
};

}  // namespace helper
