// The target disk as the helper holds it: an opened disk owns its descriptor, so nothing else
// holds a raw copy that could outlive it.
#pragma once

#include <cstdint>
#include <string>

#include "base/fd.h"
#include "helper/failure.h"

namespace helper {

using base::Fd;

/// The disk: opened O_DIRECT (and, in the helper, O_EXCL), `size` bytes, logical blocks of
/// `blockSize` bytes.
struct DeviceTarget {
    Fd fd;
    std::uint64_t size = 0;
    std::uint32_t blockSize = 512;
    std::string path;  ///< for messages
};

/// The one check that an image of `imageSize` bytes fits on a drive of `deviceSize` bytes;
/// refusedTarget with both sizes otherwise.
Result<> imageFits(std::uint64_t imageSize, const std::string& imagePath, std::uint64_t deviceSize,
                   const std::string& devicePath);

}  // namespace helper
