#include "helper/write/verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "helper/stop.h"
#include "helper/write/chunk_reader.h"

namespace helper {

Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress) {
    std::vector<Extent> order;
    for (std::uint64_t off = 0; off < image.size; off += kChunkSize) {
        order.push_back({off, std::min<std::uint64_t>(kChunkSize, image.size - off)});
    }
    // The image and the device are each read ahead on a thread of their own, so the device is
    // kept busy while chunks are compared.
    const std::size_t align = device.bufferAlignment();
    ChunkReader expected(image.fd.get(), order, kChunkSize, align, 1, io,
                         "reading image " + image.path,
                         "the file is shorter than when it was opened");
    ChunkReader actual(device.fd.get(), order, kChunkSize + align, align, device.blockSize, io,
                       "reading back " + device.path, "the device ended early");
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (int sig = stopSignal()) {
            return stopped(sig, "while verifying " + device.path);
        }
        auto back = actual.acquire(i);
        if (!back) {
            return std::unexpected(back.error());
        }
        auto want = expected.acquire(i);
        if (!want) {
            return std::unexpected(want.error());
        }
        const Extent& e = order[i];
        if (std::memcmp(*back, *want, e.length) != 0) {
            auto* diff = std::mismatch(*back, *back + e.length, *want).first;
            auto at = e.offset + static_cast<std::uint64_t>(diff - *back);
            return fail(ExitCode::verifyMismatch,
                        "verification failed: " + device.path + " differs from image " +
                            image.path + " at byte " + std::to_string(at),
                        "verification failed at byte " + groupDigits(at) + ": " + device.path +
                            " does not hold the image " + image.path);
        }
        actual.release(i);
        expected.release(i);
        progress.advance(e.length);
    }
    return {};
}

}  // namespace helper
