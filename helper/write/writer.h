// Writing an image to a block device and verifying it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/progress.h"
#include "helper/source/image.h"
#include "helper/target/disk.h"

namespace helper {

inline constexpr std::size_t kChunkSize = std::size_t{4} << 20;  ///< one ring slot
inline constexpr std::size_t kRingSlots = 4;
inline constexpr std::uint64_t kHeadSize = std::uint64_t{1} << 20;  ///< written last

struct Extent {
    std::uint64_t offset;
    std::uint64_t length;
    bool operator==(const Extent&) const = default;
};

/// The order in which an image of `size` bytes is written: everything past the first MiB in
/// chunks of at most kChunkSize, then the first MiB, so that an interrupted write never leaves a
/// valid-looking partition table over a half-written image.
std::vector<Extent> writeOrder(std::uint64_t size);

/// Copies the image to the start of the device in writeOrder(), reading the next chunk while the
/// previous one is written. A tail shorter than a logical block is merged with the device's
/// current bytes, so nothing past the image changes. An image larger than the device is refused
/// (imageFits) before anything is written. Advances `progress` by bytes written.
/// Does not flush.
Result<> writeImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                    Progress& progress);

/// fdatasync of the device.
Result<> flushDevice(const DeviceTarget& device, Io& io);

/// Reads the written range back (the device fd is O_DIRECT, so past the page cache) and
/// compares it with the image; a difference fails with ExitCode::verifyMismatch and the offset
/// of the first differing byte. Advances `progress` by bytes compared.
Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress);

}  // namespace helper
