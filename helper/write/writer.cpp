#include "helper/write/writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "helper/stop.h"

namespace helper {
namespace {

std::size_t alignmentFor(const DeviceTarget& device) {
    return std::max<std::size_t>(4096, device.blockSize);
}

std::uint64_t roundUp(std::uint64_t n, std::uint64_t block) {
    return (n + block - 1) / block * block;
}

/// Reads extents of one file on a thread of its own into a small ring of aligned buffers, ahead
/// of the caller, who takes them in order. Each read is rounded up to `roundTo` bytes (the
/// device's block, for O_DIRECT); it must deliver at least the extent's length.
class ChunkReader {
  public:
    ChunkReader(int fd, std::span<const Extent> extents, std::size_t slotSize,
                std::size_t alignment, std::uint32_t roundTo, Io& io, std::string what,
                std::string shortText)
        : fd_(fd),
          extents_(extents),
          roundTo_(roundTo),
          io_(io),
          what_(std::move(what)),
          shortText_(std::move(shortText)) {
        for (std::size_t i = 0; i < kRingSlots; ++i) {
            slots_.emplace_back(slotSize, alignment);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ChunkReader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    /// Waits for extent `i` (taken in order) and returns its bytes, or the read's failure.
    Result<std::byte*> acquire(std::size_t i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > i || failure_; });
        if (filled_ <= i) {
            return std::unexpected(*failure_);
        }
        return slots_[i % kRingSlots].data();
    }

    /// The caller is done with extent `i`; its buffer may be refilled.
    void release(std::size_t i) {
        {
            std::lock_guard lock(mutex_);
            released_ = i + 1;
        }
        changed_.notify_all();
    }

  private:
    /// An exception must not end the process from this thread: it becomes the read's failure.
    void run() {
        try {
            readAll();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            failure_ = Failure{ExitCode::internalError, what_ + ": " + e.what()};
            changed_.notify_all();
        }
    }

    void readAll() {
        for (std::size_t i = 0; i < extents_.size(); ++i) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || i - released_ < kRingSlots; });
                if (stop_) {
                    return;
                }
            }
            const Extent& e = extents_[i];
            auto got = readFull(io_, fd_, slots_[i % kRingSlots].data(),
                                roundUp(e.length, roundTo_), e.offset);
            std::lock_guard lock(mutex_);
            if (!got || *got < e.length) {
                failure_ = Failure{ExitCode::writeError,
                                   what_ + " failed at byte " +
                                       std::to_string(e.offset + (got ? *got : 0)) + ": " +
                                       (got ? shortText_ : errnoText(got.error()))};
                changed_.notify_all();
                return;
            }
            filled_ = i + 1;
            changed_.notify_all();
        }
    }

    int fd_;
    std::span<const Extent> extents_;
    std::uint32_t roundTo_;
    Io& io_;
    std::string what_, shortText_;
    std::vector<AlignedBuffer> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;    // extents read so far
    std::size_t released_ = 0;  // extents the caller is done with
    std::optional<Failure> failure_;
    bool stop_ = false;
    std::thread thread_;
};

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
    const std::size_t align = alignmentFor(device);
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

Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress) {
    std::vector<Extent> order;
    for (std::uint64_t off = 0; off < image.size; off += kChunkSize) {
        order.push_back({off, std::min<std::uint64_t>(kChunkSize, image.size - off)});
    }
    // The image and the device are each read ahead on a thread of their own, so the device is
    // kept busy while chunks are compared.
    const std::size_t align = alignmentFor(device);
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
