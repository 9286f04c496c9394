// The two ends of a burn: the image read from and the disk written to. Each owns its descriptor,
// so nothing else holds a raw copy that could outlive it.
#pragma once

#include <cstdint>
#include <string>

#include "base/fd.h"
#include "failure.h"

namespace helper {

using base::Fd;

/// The image: an open regular file of `size` bytes.
struct ImageSource {
    Fd fd;
    std::uint64_t size = 0;
    std::string path;  ///< for messages
};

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
