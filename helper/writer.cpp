/*
 * Copies an image to a block device, syncs the device, and compares the device with the image.
 * Writing and comparing share one pattern: a background thread reads image extents into a ring of
 * buffers while the calling thread takes them in order and does the device I/O. The two threads
 * coordinate through a pair of counters, a stored failure and a stop flag, under one mutex and one
 * condition variable. The first failure on either side ends the pass and is returned to the
 * caller. Copying does not sync, so a caller that needs the data on the device syncs as a separate
 * step.
 */
#include "writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace helper {
namespace {

// The result is at least 4096 and never below the device's block size, so the same value can also
// serve as room for one spare block.
std::size_t alignmentFor(const DeviceTarget& device) {
    return std::max<std::size_t>(4096, device.blockSize);
}

// Integer division drops the remainder, so adding block - 1 first rounds up: 1000 with block 512
// gives 1511 / 512 = 2, then 1024. An exact multiple stays as it is. `block` must not be zero.
std::uint64_t roundUp(std::uint64_t n, std::uint64_t block) {
    return (n + block - 1) / block * block;
}

/// Reads image extents on a thread of its own into a small ring while the caller consumes them
/// in order.
class ImageReader {
  public:
    // The image, the extents and `io` are kept by reference or span, so they must outlive the
    // reader. The slots are allocated before the thread starts because run() uses them at once.
    ImageReader(const ImageSource& image, std::span<const Extent> extents, std::size_t slotSize,
                std::size_t alignment, Io& io)
        : image_(image), extents_(extents), io_(io) {
        for (std::size_t i = 0; i < kRingSlots; ++i) {
            slots_.emplace_back(slotSize, alignment);
        }
        thread_ = std::thread([this] { run(); });
    }
    // The flag is set under the mutex so that run() cannot test it, miss the change and then sleep
    // through the notification. A read already under way is finished before join() returns, so no
    // thread touches the slots when they are freed.
    ~ImageReader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    /// Feeds each extent's bytes, in order, to `consume`; stops at the first failure.
    Result<> forEach(const std::function<Result<>(const Extent&, std::byte*)>& consume) {
        for (std::size_t i = 0; i < extents_.size(); ++i) {
            {
                std::unique_lock lock(mutex_);
                // Extents read before a failure are still delivered. If reading extent 3 fails,
                // filled_ stays 3, extents 0 to 2 are consumed, and the failure is returned when i
                // reaches 3.
                changed_.wait(lock, [&] { return filled_ > i || failure_; });
                if (filled_ <= i) {
                    return std::unexpected(*failure_);
                }
            }
            // Runs without the lock, so the reader can fill other slots during slow device I/O.
            // This slot stays untouched because consumed_ has not moved past i yet.
            auto done = consume(extents_[i], slots_[i % kRingSlots].data());
            if (!done) {
                return done;
            }
            {
                std::lock_guard lock(mutex_);
                // Hands the slot back to run(), so `consume` must not keep the pointer after it
                // returns.
                consumed_ = i + 1;
            }
            changed_.notify_all();
        }
        return {};
    }

  private:
    void run() {
        for (std::size_t i = 0; i < extents_.size(); ++i) {
            {
                std::unique_lock lock(mutex_);
                // Waits while every slot holds an extent not yet consumed. With 3 slots, extent 3
                // would reuse slot 0 and so waits until consumed_ is 1. The subtraction cannot
                // wrap, since only extents already read are consumed and consumed_ is therefore at
                // most i.
                changed_.wait(lock, [&] { return stop_ || i - consumed_ < kRingSlots; });
                if (stop_) {
                    return;
                }
            }
            const Extent& e = extents_[i];
            auto got = readFull(io_, image_.fd, slots_[i % kRingSlots].data(), e.length, e.offset);
            std::lock_guard lock(mutex_);
            // A short count is a failure too: the extents come from the size recorded earlier, so
            // fewer bytes mean the file no longer matches it. The reported position is the
            // extent's offset plus the bytes that did arrive.
            if (!got || *got != e.length) {
                failure_ =
                    Failure{ExitCode::writeError,
                            "reading image " + image_.path + " failed at byte " +
                                std::to_string(e.offset + (got ? *got : 0)) + ": " +
                                (got ? std::string("the file is shorter than when it was opened")
                                     : errnoText(got.error()))};
                changed_.notify_all();
                return;
            }
            // Published under the mutex after the bytes are in place, so a consumer that sees the
            // new count also sees the full slot.
            filled_ = i + 1;
            changed_.notify_all();
        }
    }

    const ImageSource& image_;
    std::span<const Extent> extents_;
    Io& io_;
    // The contents are accessed without the mutex; filled_ and consumed_ decide which thread may
    // touch a slot.
    std::vector<AlignedBuffer> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;    // extents read so far
    std::size_t consumed_ = 0;  // extents the consumer is done with
    // Set at most once, by run(), which then ends; guarded by mutex_.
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

// An image of at most 1 MiB is a single extent, and size 0 gives an empty list. At 1 MiB plus 10
// bytes, with chunks of 10 bytes or more, the result is {1048576, 10} followed by {0, 1048576}.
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
    if (image.size > device.size) {
        return fail(ExitCode::refusedTarget, "image " + image.path + " (" +
                                                 std::to_string(image.size) +
                                                 " bytes) is larger than " + device.path + " (" +
                                                 std::to_string(device.size) + " bytes)");
    }
    // Declared before the reader, which holds only a span of it, so it is destroyed after the
    // reader's thread has been joined.
    const std::vector<Extent> order = writeOrder(image.size);
    const std::size_t align = alignmentFor(device);
    // One spare block per slot for the unaligned tail.
    ImageReader reader(image, order, kChunkSize + align, align, io);
    AlignedBuffer block(device.blockSize, align);
    // Runs on the calling thread, one extent at a time, so `block` can be reused without a lock.
    return reader.forEach([&](const Extent& e, std::byte* data) -> Result<> {
        std::uint64_t len = e.length;
        std::uint64_t padded = roundUp(len, device.blockSize);
        // With 512-byte blocks and an extent of 1000 bytes at offset 0, padded is 1024 and
        // blockStart is 512. keepFrom is 488, so the device's last 24 bytes of that block are
        // copied in behind the image bytes.
        if (padded != len) {
            // The last block is only partly image: keep the device's bytes after it.
            std::uint64_t blockStart = e.offset + padded - device.blockSize;
            auto got = readFull(io, device.fd, block.data(), device.blockSize, blockStart);
            // A short read carries no error number, so EIO stands in for it in the message.
            if (!got || *got != device.blockSize) {
                return std::unexpected(deviceFailure(ExitCode::writeError, "reading", device,
                                                     blockStart, got ? EIO : got.error()));
            }
            std::size_t keepFrom = len % device.blockSize;
            std::memcpy(data + len, block.data() + keepFrom, device.blockSize - keepFrom);
        }
        if (auto w = writeFull(io, device.fd, data, padded, e.offset, device.blockSize); !w) {
            return std::unexpected(
                deviceFailure(ExitCode::writeError, "writing", device, e.offset, w.error()));
        }
        // Counts image bytes without the padding, so the total of a full run equals the image
        // size.
        progress.advance(len);
        return {};
    });
}

Result<> flushDevice(const DeviceTarget& device, Io& io) {
    if (auto s = syncData(io, device.fd); !s) {
        return fail(ExitCode::writeError,
                    "flushing " + device.path + " failed: " + errnoText(s.error()));
    }
    return {};
}

// Reads the image a second time and goes straight up from offset 0, as the order does not matter
// for comparing. Only image bytes are compared; what follows them in the last block is ignored.
Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress) {
    std::vector<Extent> order;
    for (std::uint64_t off = 0; off < image.size; off += kChunkSize) {
        order.push_back({off, std::min<std::uint64_t>(kChunkSize, image.size - off)});
    }
    const std::size_t align = alignmentFor(device);
    ImageReader reader(image, order, kChunkSize, align, io);
    // The spare room is on this buffer because device reads are rounded up to whole blocks, while
    // the image side is read at its exact length.
    AlignedBuffer back(kChunkSize + align, align);
    return reader.forEach([&](const Extent& e, std::byte* expected) -> Result<> {
        std::uint64_t padded = roundUp(e.length, device.blockSize);
        auto got = readFull(io, device.fd, back.data(), padded, e.offset);
        if (!got) {
            return std::unexpected(
                deviceFailure(ExitCode::writeError, "reading back", device, e.offset, got.error()));
        }
        // A read that stops inside the padding still passes, since all the bytes to compare have
        // arrived.
        if (*got < e.length) {
            return std::unexpected(
                deviceFailure(ExitCode::writeError, "reading back", device, e.offset + *got, EIO));
        }
        // The fast comparison decides; the slower search runs only after a difference, to find its
        // first byte. A difference 10 bytes into an extent is reported at the extent's offset plus
        // 10.
        if (std::memcmp(back.data(), expected, e.length) != 0) {
            auto* diff = std::mismatch(back.data(), back.data() + e.length, expected).first;
            auto at = e.offset + static_cast<std::uint64_t>(diff - back.data());
            return fail(ExitCode::verifyMismatch, "verification failed: " + device.path +
                                                      " differs from image " + image.path +
                                                      " at byte " + std::to_string(at));
        }
        progress.advance(e.length);
        return {};
    });
}

}  // namespace helper
