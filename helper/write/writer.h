// Writing an image to a block device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/progress.h"
#include "helper/source/image.h"
#include "helper/target/disk.h"
#include "helper/write/chunk_reader.h"

namespace helper {

inline constexpr std::uint64_t kHeadSize = std::uint64_t{1} << 20;  ///< written last

/// The order in which an image of `size` bytes is written: everything past the first MiB in
/// chunks of at most kChunkSize, then the first MiB, so that an interrupted write never leaves a
/// valid-looking partition table over a half-written image.
std::vector<Extent> writeOrder(std::uint64_t size);

/// A 128-bit hash (XXH3) of one extent's bytes.
struct ChunkHash {
    std::uint64_t low = 0, high = 0;
    bool operator==(const ChunkHash&) const = default;
};

/// What a write put on the device: each extent of writeOrder() and the hash of its bytes, taken
/// as they were written, so the read-back is checked without reading (or decoding) the image
/// again.
struct Written {
    std::vector<Extent> extents;
    std::vector<ChunkHash> hashes;
};

ChunkHash hashOf(const std::byte* data, std::size_t len);

/// The memory a burn works in, allocated before anything on the drive changes (a failed
/// allocation throws std::bad_alloc: an internal error with nothing written): the image's ring,
/// the read-back's ring, a decoded stream's first MiB held until the end, and one block for a
/// partial tail.
struct BurnBuffers {
    BurnBuffers() = default;
    /// Rings of `slots` slots each (a drive of a several-drive burn works in less).
    explicit BurnBuffers(std::size_t slots)
        : image(std::make_shared<Ring>(slots)), readBack(std::make_shared<Ring>(slots)) {}
    SharedRing image = std::make_shared<Ring>();
    SharedRing readBack = std::make_shared<Ring>();
    AlignedBuffer head{kHeadSize, kMaxBlockSize};
    AlignedBuffer block{kMaxBlockSize, kMaxBlockSize};
};

/// Copies the image to the start of the device in writeOrder(), reading (or decoding) the next
/// chunk while the previous one is written. A decoded stream's first MiB is held in a buffer
/// until the end; before it is written the stream must have ended exactly at its announced size
/// (a longer or shorter one is a write error, and the drive's start stays zeroed). A tail
/// shorter than a logical block is merged with the device's current bytes, so nothing past the
/// image changes. An image larger than the device is refused (imageFits) before anything is
/// written. Advances `progress` by image bytes written; fills `written`. A stop (stop.h) ends
/// it between two chunks, or at once while it waits for the image. Works in `buffers`
/// (allocated here when not given). Does not flush.
Result<> writeImage(ImageSource& image, const DeviceTarget& device, Io& io, Progress& progress,
                    Written& written, BurnBuffers* buffers = nullptr);

/// writeImage from `source`, read at the offsets of writeOrder(`size`) as a file is (one drive
/// of a several-drive burn, fed from the job's one read of the image), into `buffers`.
Result<> writeImageFrom(ByteSource& source, const std::string& imagePath, std::uint64_t size,
                        const DeviceTarget& device, Io& io, Progress& progress, Written& written,
                        BurnBuffers& buffers);

/// A stream's bytes read at the offsets of writeOrder(`size`): its first MiB is read first and
/// kept in `head` until asked for last (kept alive by `keep`).
ByteSource* heldHead(ByteSource& stream, std::uint64_t size, const AlignedBuffer& head,
                     std::unique_ptr<ByteSource>& keep);

/// fdatasync of the device.
Result<> flushDevice(const DeviceTarget& device, Io& io);

}  // namespace helper
