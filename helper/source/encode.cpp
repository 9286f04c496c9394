/*
 * Turns a stream of image bytes into a raw, zstd, xz or gzip file behind one interface. A file
 * name selects the format, and the factory builds the matching encoder and hands it back ready for
 * use. Bytes then go in through write, any number of times, and finish ends the stream; a
 * compressed file without that last call lacks its ending. Each compressing encoder lets its
 * library fill a buffer of its own, which writeAll empties into the descriptor before the next
 * round. The descriptor is borrowed and stays open when an encoder is destroyed.
 */
#include "helper/source/encode.h"

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "helper/source/machine.h"

namespace helper {
namespace {

// The output buffer of each compressing encoder, 1 MiB, which also fits zlib's 32-bit avail_out.
constexpr std::size_t kOutSize = 1 << 20;

/// Writes all of `data` to `fd`; errno on failure.
std::expected<void, int> writeAll(int fd, const void* data, std::size_t len) {
    const auto* p = static_cast<const std::byte*>(data);
    // write may take fewer bytes than it is offered, so the loop moves on by what was taken. With
    // len 0 no system call is made, and the encoders rely on that when a round yields no output.
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        // A signal came before any byte was taken, so the same range is offered again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 sets no errno, so EIO stands in for it; looping on it could spin forever.
        if (n <= 0) {
            return std::unexpected(n < 0 ? errno : EIO);
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return {};
}

// Passes the bytes straight through. Nothing is held back, so finish has nothing to write, and
// why() stays empty because every failure is the file's.
class RawEncoder : public Encoder {
  public:
    explicit RawEncoder(int fd) : fd_(fd) {}
    std::expected<void, int> write(std::span<const std::byte> bytes) override {
        return writeAll(fd_, bytes.data(), bytes.size());
    }
    std::expected<void, int> finish() override { return {}; }

  private:
    int fd_;
};

/// zstd level 3 with a checksum, as the zstd tool makes it, on worker threads.
class ZstdEncoder : public Encoder {
  public:
    // Takes over ctx, which the destructor frees; the caller must not free it as well.
    ZstdEncoder(int fd, ZSTD_CCtx* ctx) : fd_(fd), ctx_(ctx), out_(kOutSize) {}
    ~ZstdEncoder() override { ZSTD_freeCCtx(ctx_); }

    std::expected<void, int> write(std::span<const std::byte> bytes) override {
        return run(bytes, ZSTD_e_continue);
    }
    std::expected<void, int> finish() override { return run({}, ZSTD_e_end); }

  private:
    // Offers the input with an empty output buffer each round, writes out what was produced and
    // repeats until the mode's own end condition holds. Compressed data may stay inside the
    // context between calls until a later round or finish brings it out.
    std::expected<void, int> run(std::span<const std::byte> bytes, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            std::size_t left = ZSTD_compressStream2(ctx_, &out, &in, mode);
            if (ZSTD_isError(left)) {
                why_ = ZSTD_getErrorName(left);
                return std::unexpected(EIO);
            }
            if (auto w = writeAll(fd_, out_.data(), out.pos); !w) {
                return w;
            }
            // For ZSTD_e_end the return value counts what is still to be flushed, so only 0 means
            // that the frame is complete. For ZSTD_e_continue it is a mere hint, and the test is
            // whether all input was consumed.
            const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) {
                return {};
            }
        }
    }

    int fd_;
    ZSTD_CCtx* ctx_;
    std::vector<std::byte> out_;
};

/// xz preset 6 with a CRC64 check, as the xz tool makes it, in blocks on several threads.
class XzEncoder : public Encoder {
  public:
    explicit XzEncoder(int fd) : fd_(fd), out_(kOutSize) {}
    // lzma_end does nothing on a stream that still holds LZMA_STREAM_INIT, so this also holds when
    // init failed.
    ~XzEncoder() override { lzma_end(&stream_); }

    // Must succeed before the first write. Fields of mt left at zero take liblzma's defaults; the
    // block size becomes three times the preset's dictionary, 3 x 8 MiB = 24 MiB.
    std::expected<void, std::string> init(std::uint64_t bound) {
        lzma_mt mt{};
        mt.preset = 6;
        mt.check = LZMA_CHECK_CRC64;
        mt.threads = std::min(usableProcessors(), 64u);
        // Fewer threads until they fit the bound (each holds a block of 24 MiB in and out).
        while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > bound) {
            // The loop stops at one thread even if that alone exceeds the bound: the bound cuts
            // parallelism and does not prevent the start.
            --mt.threads;
        }
        lzma_ret r = lzma_stream_encoder_mt(&stream_, &mt);
        if (r != LZMA_OK) {
            return std::unexpected("the xz encoder cannot start (" + std::to_string(r) + ")");
        }
        return {};
    }
    std::expected<void, int> write(std::span<const std::byte> bytes) override {
        return run(bytes, LZMA_RUN);
    }
    std::expected<void, int> finish() override { return run({}, LZMA_FINISH); }

  private:
    std::expected<void, int> run(std::span<const std::byte> bytes, lzma_action action) {
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
        stream_.avail_in = bytes.size();
        for (;;) {
            stream_.next_out = reinterpret_cast<std::uint8_t*>(out_.data());
            stream_.avail_out = out_.size();
            lzma_ret r = lzma_code(&stream_, action);
            if (r != LZMA_OK && r != LZMA_STREAM_END) {
                why_ = "the xz encoder failed (" + std::to_string(r) + ")";
                return std::unexpected(EIO);
            }
            if (auto w = writeAll(fd_, out_.data(), out_.size() - stream_.avail_out); !w) {
                return w;
            }
            // When finishing, only LZMA_STREAM_END shows that the index and footer are out.
            // Otherwise all input must be taken and the buffer left partly empty, since a full
            // buffer may mean that more output is waiting.
            if (action == LZMA_FINISH ? r == LZMA_STREAM_END
                                      : stream_.avail_in == 0 && stream_.avail_out != 0) {
                return {};
            }
        }
    }

    int fd_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::vector<std::byte> out_;
};

/// gzip at zlib's default level, one member (zlib has no threads of its own).
class GzipEncoder : public Encoder {
  public:
    explicit GzipEncoder(int fd) : fd_(fd), out_(kOutSize) {}
    ~GzipEncoder() override {
        // deflateEnd is due only for a state that deflateInit2 set up.
        if (started_) {
            deflateEnd(&z_);
        }
    }
    bool init() {
        // 15 is a window of 2^15 bytes (32 KiB); adding 16 makes zlib write a gzip header and
        // trailer in place of its own.
        started_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
        return started_;
    }
    std::expected<void, int> write(std::span<const std::byte> bytes) override {
        // zlib counts in 32 bits: the bytes go in pieces.
        while (!bytes.empty()) {
            // Pieces of at most 1 GiB fit avail_in: a write of 2.5 GiB becomes runs of 1, 1 and
            // 0.5 GiB.
            auto piece = bytes.first(std::min<std::size_t>(bytes.size(), 1 << 30));
            if (auto r = run(piece, Z_NO_FLUSH); !r) {
                return r;
            }
            bytes = bytes.subspan(piece.size());
        }
        return {};
    }
    std::expected<void, int> finish() override { return run({}, Z_FINISH); }

  private:
    std::expected<void, int> run(std::span<const std::byte> bytes, int flush) {
        // The cast only satisfies zlib's non-const pointer type; deflate does not change its
        // input.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(bytes.size());
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(out_.data());
            z_.avail_out = static_cast<uInt>(out_.size());
            int r = deflate(&z_, flush);
            // Z_BUF_ERROR is not a failure here. It comes when the previous round filled the
            // buffer exactly and nothing was left; the round then writes nothing and the test
            // below ends the loop.
            if (r == Z_STREAM_ERROR) {
                why_ = "the gzip encoder failed";
                return std::unexpected(EIO);
            }
            if (auto w = writeAll(fd_, out_.data(), out_.size() - z_.avail_out); !w) {
                return w;
            }
            if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) {
                return {};
            }
        }
    }

    int fd_;
    z_stream z_{};
    bool started_ = false;
    std::vector<std::byte> out_;
};

// Only the name's letters are lowered, so the suffix must be given in lower case. The cast to
// unsigned char is needed because tolower is undefined for negative values.
bool endsWith(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size()) {
        return false;  // the name must be more than its ending
    }
    name.remove_prefix(name.size() - suffix.size());
    return std::equal(name.begin(), name.end(), suffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

std::optional<Format> saveFormatOf(std::string_view name) {
    // The folder goes first, so that "/home/.img" is judged as ".img", which is no more than its
    // ending and gives nullopt. "disk.IMG.XZ" gives xz.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    return endsWith(name, ".img")       ? std::optional(Format::raw)
           : endsWith(name, ".img.zst") ? std::optional(Format::zstd)
           : endsWith(name, ".img.xz")  ? std::optional(Format::xz)
           : endsWith(name, ".img.gz")  ? std::optional(Format::gzip)
                                        : std::nullopt;
}

std::uint64_t encoderMemoryBound() {
    // 4 GiB of memory gives 1 GiB; 128 MiB would give 32 MiB and is raised to 64 MiB; 16 GiB would
    // give 4 GiB and is cut to 2 GiB.
    return std::clamp<std::uint64_t>(physicalMemory() / 4, std::uint64_t{64} << 20,
                                     std::uint64_t{2} << 30);
}

std::expected<std::unique_ptr<Encoder>, std::string> Encoder::make(Format format, int fd,
                                                                   std::uint64_t size) {
    switch (format) {
        case Format::raw:
            return std::make_unique<RawEncoder>(fd);
        case Format::zstd: {
            ZSTD_CCtx* ctx = ZSTD_createCCtx();
            if (ctx == nullptr) {
                return std::unexpected(std::string("out of memory"));
            }
            // The encoder owns ctx from here on, so no later path has to free it.
            auto encoder = std::make_unique<ZstdEncoder>(fd, ctx);
            // Each worker holds about 24 MiB at level 3 (a job of 8 MiB in, its output, tables).
            const auto workers = static_cast<int>(
                std::min<std::uint64_t>(std::min(usableProcessors(), 64u),
                                        std::max<std::uint64_t>(1, encoderMemoryBound() >> 25)));
            ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 3);
            ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
            // The shift by 25 allots 32 MiB to each worker: a bound of 64 MiB allows 2, and 2 GiB
            // allows 64, which equals the processor cap.
            ZSTD_CCtx_setParameter(ctx, ZSTD_c_nbWorkers, workers);  // 0 where built without
            // The size must be the exact total of the bytes written later, as zstd fails at the
            // end of the frame when the two differ. The other encoders do not use it.
            ZSTD_CCtx_setPledgedSrcSize(ctx, size);
            return encoder;
        }
        case Format::xz: {
            auto encoder = std::make_unique<XzEncoder>(fd);
            if (auto r = encoder->init(encoderMemoryBound()); !r) {
                return std::unexpected(r.error());
            }
            return encoder;
        }
        case Format::gzip: {
            auto encoder = std::make_unique<GzipEncoder>(fd);
            if (!encoder->init()) {
                return std::unexpected(std::string("the gzip encoder cannot start"));
            }
            return encoder;
        }
        // bzip2 and zip end up here: they can be recognised as input but have no encoder.
        default:
            return std::unexpected(std::string("images are not saved as ") + formatName(format));
    }
}

}  // namespace helper
