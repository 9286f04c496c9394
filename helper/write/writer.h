// Writing an image to a block device.
#pragma once

#include <cstdint>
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

/// Copies the image to the start of the device in writeOrder(), reading the next chunk while the
/// previous one is written. A tail shorter than a logical block is merged with the device's
/// current bytes, so nothing past the image changes. An image larger than the device is refused
/// (imageFits) before anything is written. Advances `progress` by bytes written.
/// Does not flush.
Result<> writeImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                    Progress& progress);

/// fdatasync of the device.
Result<> flushDevice(const DeviceTarget& device, Io& io);

}  // namespace helper
