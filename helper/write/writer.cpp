/*
 * Copies an image onto a device chunk by chunk, leaving the first MiB for last, and records a hash
 * of each extent for the later read-back. The public entry points check that the image fits and
 * choose a byte source, then share one loop that acquires a chunk, hashes it, pads it to whole
 * blocks, writes it and releases it. A forward-only stream is wrapped so that its head is read
 * first and kept in memory until the loop asks for it. Flushing is a separate call, which the copy
 * does not make itself.
 */
#include "helper/write/writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include <xxhash.h>

#include "helper/stop.h"

namespace helper {
namespace {

/// A stream read in order, whose first `headSize` bytes are kept in a buffer when the rest is
/// asked for: the writer takes them last, and a stream cannot be read twice.
class HeldHead : public ByteSource {
  public:
    /// `head` holds at least `headSize` bytes.
    HeldHead(ByteSource& stream, std::uint64_t headSize, const AlignedBuffer& head)
        : stream_(stream), head_(head), size_(static_cast<std::size_t>(headSize)) {}

    std::expected<std::size_t, std::string> read(void* buf, std::size_t len,
                                                 std::uint64_t offset) override {
        // Whatever offset is asked for first, the head is taken from the stream before anything
        // else. With writeOrder that first request is usually at 1 MiB, which is just where the
        // stream then stands.
        if (!filled_) {
            auto got = stream_.read(head_.data(), size_, 0);
            if (!got) {
                return got;
            }
            if (*got < size_) {
                return *got;
            }
            filled_ = true;
        }
        if (offset < size_) {
            // A read never crosses from the held head into the stream: with a 1 MiB head, 4096
            // bytes asked for at 1047552 yield 1024.
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - offset));
            std::memcpy(buf, head_.data() + offset, n);
            return n;
        }
        return stream_.read(buf, len, offset);
    }
    void cancel() override { stream_.cancel(); }

  private:
    // The stream and the head buffer are borrowed, so both must outlive this object.
    ByteSource& stream_;
    const AlignedBuffer& head_;
    std::size_t size_;
    bool filled_ = false;
};

// `what` does double duty: it starts the message, and exactly "reading" selects the read-failure
// code, while other text selects the write-failure one.
Failure deviceFailure(ExitCode code, const std::string& what, const DeviceTarget& device,
                      std::uint64_t offset, int err) {
    return Failure{
        code,
        what + " " + device.path + " failed at byte " + std::to_string(offset) + ": " +
            errnoText(err),
        {},
        DriveState::untouched,
        {what == "reading" ? codes::driveReadFailed : codes::driveWriteFailed,
         {{"drive", device.path}, {"offset", std::to_string(offset)}, {"detail", errnoText(err)}}}};
}

}  // namespace

std::vector<Extent> writeOrder(std::uint64_t size) {
    std::vector<Extent> order;
    // An image of up to 1 MiB is a single extent at offset 0, and an empty one has no extents, so
    // the copy loop does not run.
    if (size <= kHeadSize) {
        if (size > 0) {
            order.push_back({0, size});
        }
        return order;
    }
    // For a size of 1 MiB + kChunkSize + 10 this gives a full chunk at 1 MiB and a 10-byte one
    // after it; the head then follows as the third extent.
    for (std::uint64_t off = kHeadSize; off < size; off += kChunkSize) {
        order.push_back({off, std::min<std::uint64_t>(kChunkSize, size - off)});
    }
    order.push_back({0, kHeadSize});
    return order;
}

// The write and the read-back must both hash through this function, or their values could not be
// compared.
ChunkHash hashOf(const std::byte* data, std::size_t len) {
    XXH128_hash_t h = XXH3_128bits(data, len);
    return {h.low64, h.high64};
}

namespace {

/// writeImage's copy from `source`, read at the offsets of writeOrder(size); `finish`, when
/// given, is asked before the last extent (the first MiB) is written.
Result<> writeFrom(ByteSource& source, const std::string& imagePath, std::uint64_t size,
                   const std::string& shortText,
                   const std::function<std::expected<void, std::string>()>& finish,
                   const DeviceTarget& device, Io& io, Progress& progress, Written& written,
                   BurnBuffers& buffers) {
    const std::string when = "while writing " + device.path;
    const std::vector<Extent> order = writeOrder(size);
    // The extents are recorded in full up front, while the hashes grow one per chunk, so entry i
    // of both describes the same extent and `hashes` may be the shorter after an early end.
    written.extents = order;
    written.hashes.clear();
    // Each slot has a spare block for the unaligned tail.
    ChunkReader reader({&source, order, 1, "reading image " + imagePath, shortText, when},
                       buffers.image);
    const AlignedBuffer& block = buffers.block;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (int sig = stopSignal()) {
            return stopped(sig, when);
        }
        auto data = reader.acquire(i);
        if (!data) {
            // A stop can also surface as a failed acquire, so it is looked for first and reported
            // as a stop, not as a read error.
            if (int sig = stopSignal()) {
                return stopped(sig, when);
            }
            return std::unexpected(data.error());
        }
        const Extent& e = order[i];
        // This comes after the acquire, so the last extent's data is already in hand. An image
        // with a single extent passes here too, since its first extent is also its last.
        if (i + 1 == order.size() && finish) {
            // The whole stream is read: it must end here, as its decoder says, before the
            // first MiB makes the drive look like it holds something.
            if (auto done = finish(); !done) {
                if (int sig = stopSignal()) {
                    return stopped(sig, when);
                }
                return fail(
                    ExitCode::writeError, "reading image " + imagePath + " failed: " + done.error(),
                    {codes::imageReadFailed, {{"image", imagePath}, {"detail", done.error()}}});
            }
        }
        std::uint64_t len = e.length;
        // The hash is taken before the tail is padded, so it covers image bytes alone, just as the
        // read-back hashes only the extent's length.
        written.hashes.push_back(hashOf(*data, len));
        std::uint64_t padded = roundUp(len, device.blockSize);
        // With 512-byte blocks, an extent of 1300 bytes at offset 0 is padded to 1536. The block
        // at 1024 is read, and its bytes from 276 on, 236 of them, go in after the image's 1300.
        if (padded != len) {
            // The last block is only partly image: keep the device's bytes after it.
            std::uint64_t blockStart = e.offset + padded - device.blockSize;
            // The block is read into its own buffer because reading it straight into the slot
            // would overwrite the image's tail. A short read carries no errno, so it is reported
            // as EIO.
            auto got = readFull(io, device.fd.get(), block.data(), device.blockSize, blockStart);
            if (!got || *got != device.blockSize) {
                return std::unexpected(deviceFailure(ExitCode::writeError, "reading", device,
                                                     blockStart, got ? EIO : got.error()));
            }
            std::size_t keepFrom = len % device.blockSize;
            std::memcpy(*data + len, block.data() + keepFrom, device.blockSize - keepFrom);
        }
        // The padded length goes out, as direct I/O needs whole blocks; progress below still
        // counts only image bytes.
        if (auto w = writeFull(io, device.fd.get(), *data, padded, e.offset, device.blockSize);
            !w) {
            return std::unexpected(
                deviceFailure(ExitCode::writeError, "writing", device, e.offset, w.error()));
        }
        // The slot may be refilled once released, so this has to wait until the write has finished
        // with it.
        reader.release(i);
        progress.advance(len);
    }
    return {};
}

}  // namespace

Result<> writeImage(ImageSource& image, const DeviceTarget& device, Io& io, Progress& progress,
                    Written& written, BurnBuffers* buffers) {
    if (auto fits = imageFits(image.size, image.path, device.size, device.path); !fits) {
        return fits;
    }
    std::optional<BurnBuffers> own;
    if (!buffers) {
        buffers = &own.emplace();
    }
    FileSource file(io, image.fd.get());
    std::optional<HeldHead> held;
    std::function<std::expected<void, std::string>()> finish;
    // Only a stream needs its head held and its end checked; a plain file can be read at any
    // offset, so `finish` stays empty for it.
    if (image.stream) {
        held.emplace(*image.stream, std::min(kHeadSize, image.size), buffers->head);
        finish = [&] { return image.stream->finish(); };
    }
    // The cast gives both branches the common base type, which the conditional operator would not
    // find by itself.
    ByteSource& source = held ? static_cast<ByteSource&>(*held) : file;
    return writeFrom(source, image.path, image.size,
                     image.stream ? "the decoded image ended early"
                                  : "the file is shorter than when it was opened",
                     finish, device, io, progress, written, *buffers);
}

Result<> writeImageFrom(ByteSource& source, const std::string& imagePath, std::uint64_t size,
                        const DeviceTarget& device, Io& io, Progress& progress, Written& written,
                        BurnBuffers& buffers) {
    if (auto fits = imageFits(size, imagePath, device.size, device.path); !fits) {
        return fits;
    }
    // The empty `finish` means the end of the source is not checked here, unlike for a stream in
    // writeImage.
    return writeFrom(source, imagePath, size, "the image ended early", {}, device, io, progress,
                     written, buffers);
}

ByteSource* heldHead(ByteSource& stream, std::uint64_t size, const AlignedBuffer& head,
                     std::unique_ptr<ByteSource>& keep) {
    // `keep` owns the wrapper and the returned pointer only borrows it, so resetting `keep`
    // invalidates the pointer. `stream` and `head` are held by reference and must live as long.
    keep = std::make_unique<HeldHead>(stream, std::min(kHeadSize, size), head);
    return keep.get();
}

Result<> flushDevice(const DeviceTarget& device, Io& io) {
    // A completed write may still sit in the drive's volatile cache, so success is known only once
    // this sync returns without error.
    if (auto s = syncData(io, device.fd.get()); !s) {
        return fail(
            ExitCode::writeError, "flushing " + device.path + " failed: " + errnoText(s.error()),
            {codes::flushFailed, {{"drive", device.path}, {"detail", errnoText(s.error())}}});
    }
    return {};
}

}  // namespace helper
