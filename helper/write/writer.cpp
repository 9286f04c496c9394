#include "helper/write/writer.h"

#include <algorithm>
#include <cstring>

#include "helper/stop.h"

namespace helper {
namespace {

Failure deviceFailure(ExitCode code, const std::string& what, const DeviceTarget& device,
                      std::uint64_t offset, int err) {
    return Failure{code, what + " " + device.path + " failed at byte " + std::to_string(offset) +
                             ": " + errnoText(err)};
}

}  // namespace

std::vector<Extent> writeOrder(std::uint64_t size) {
    std::vector<Extent> order;
    if (size <= kHeadSize) {
        if (size > 0) {
            order.push_back({0, size});
        }
        return order;
    }
    for (std::uint64_t off = kHeadSize; off < size; off += kChunkSize) {
        order.push_back({off, std::min<std::uint64_t>(kChunkSize, size - off)});
    }
    order.push_back({0, kHeadSize});
    return order;
}

Result<> writeImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                    Progress& progress) {
    if (auto fits = imageFits(image.size, image.path, device.size, device.path); !fits) {
        return fits;
    }
    const std::vector<Extent> order = writeOrder(image.size);
    const std::size_t align = device.bufferAlignment();
    // One spare block per slot for the unaligned tail.
    ChunkReader reader(image.fd.get(), order, kChunkSize + align, align, 1, io,
                       "reading image " + image.path,
                       "the file is shorter than when it was opened");
    AlignedBuffer block(device.blockSize, align);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (int sig = stopSignal()) {
            return stopped(sig, "while writing " + device.path);
        }
        auto data = reader.acquire(i);
        if (!data) {
            return std::unexpected(data.error());
        }
        const Extent& e = order[i];
        std::uint64_t len = e.length;
        std::uint64_t padded = roundUp(len, device.blockSize);
        if (padded != len) {
            // The last block is only partly image: keep the device's bytes after it.
            std::uint64_t blockStart = e.offset + padded - device.blockSize;
            auto got = readFull(io, device.fd.get(), block.data(), device.blockSize, blockStart);
            if (!got || *got != device.blockSize) {
                return std::unexpected(deviceFailure(ExitCode::writeError, "reading", device,
                                                     blockStart, got ? EIO : got.error()));
            }
            std::size_t keepFrom = len % device.blockSize;
            std::memcpy(*data + len, block.data() + keepFrom, device.blockSize - keepFrom);
        }
        if (auto w = writeFull(io, device.fd.get(), *data, padded, e.offset, device.blockSize);
            !w) {
            return std::unexpected(
                deviceFailure(ExitCode::writeError, "writing", device, e.offset, w.error()));
        }
        reader.release(i);
        progress.advance(len);
    }
    return {};
}

Result<> flushDevice(const DeviceTarget& device, Io& io) {
    if (auto s = syncData(io, device.fd.get()); !s) {
        return fail(ExitCode::writeError,
                    "flushing " + device.path + " failed: " + errnoText(s.error()));
    }
    return {};
}

}  // namespace helper
