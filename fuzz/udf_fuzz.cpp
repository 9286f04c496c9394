// The UDF reader and the Windows installer rule over an image made of the input: its first 2048
// bytes are the anchor's sector (256), the rest is laid from sector 16 on (the volume
// recognition sequence, the descriptors, the partition), and the image is at least 258 sectors
// long. tests/base/udf_craft.h writes images in this form (Image::fuzzInput).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/fd.h"
#include "base/udf.h"
#include "base/windows_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSector = base::udf::kSectorSize;
    if (size < kSector) {
        return -1;
    }
    const std::size_t rest = size - kSector;
    const std::size_t imageSize = std::max<std::size_t>(258 * kSector, 16 * kSector + rest);
    static base::Fd fd(::memfd_create("udf-fuzz", MFD_CLOEXEC));
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::ftruncate(fd.get(), static_cast<off_t>(imageSize)) != 0 ||
        ::pwrite(fd.get(), data + kSector, rest, 16 * kSector) != static_cast<ssize_t>(rest) ||
        ::pwrite(fd.get(), data, kSector, 256 * kSector) != static_cast<ssize_t>(kSector)) {
        __builtin_trap();
    }
    auto inspection = base::inspectImage(fd.get(), imageSize);
    if (inspection.kind == base::ImageInspection::Kind::windows) {
        (void)base::unsplittableFile(inspection.volume, inspection.installPath);
        for (const auto& e : inspection.volume.entries) {
            std::uint64_t sum = 0;
            for (const auto& x : e.extents) {
                if (!x.zeros && x.offset + x.length > imageSize) {
                    __builtin_trap();  // every extent the reader gives lies inside the image
                }
                sum += x.length;
            }
            if (!e.directory && e.embedded.empty() && sum != e.size) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
