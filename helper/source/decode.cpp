/*
 * Decodes a compressed image from a file descriptor and hands the plain bytes to a sink piece by
 * piece. decodeImage() picks the decoder for the format and gives it an Input, which reads one
 * byte range of the file in order and reports its position. Each decoder loops in the same way:
 * refill when its input is used up, decode into a fixed buffer, deliver what came out. The result
 * is the number of bytes offered to the sink, or an error text. A sink that returns false ends the
 * work early, and that counts as success.
 */
#include "helper/source/decode.h"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/text.h"
#include "helper/source/machine.h"

namespace helper {
namespace {

// The most one read fetches, and so also the largest step between two progress reports.
constexpr std::size_t kInSize = 1 << 20;
// Decoded pieces of 256 KiB stay in the cache between the decoder and the pipe (measured: as
// fast as libarchive's gzip, 3 % faster than 4 MiB pieces).
constexpr std::size_t kOutSize = 256 << 10;

using Outcome = std::expected<std::uint64_t, std::string>;

/// The compressed bytes in [begin, end) of the file, read in order.
class Input {
  public:
    // progress is kept by reference, so the caller's object must outlive the Input.
    Input(int fd, std::uint64_t begin, std::uint64_t end, const ReadProgress& progress)
        : fd_(fd), pos_(begin), end_(end), buf_(kInSize), progress_(progress) {}

    /// The next bytes; empty at the end. The error text on a read error.
    std::expected<std::span<std::uint8_t>, std::string> next() {
        // At the end of the range this is 0, so pread returns 0 and the caller gets an empty span.
        // The span points into buf_, which the next call overwrites: a decoder must have used up
        // all its input before it asks again.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInSize, end_ - pos_));
        for (;;) {
            ssize_t n = ::pread(fd_, buf_.data(), want, static_cast<off_t>(pos_));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return std::unexpected("reading it failed at byte " + std::to_string(pos_) + ": " +
                                       base::errnoText(errno));
            }
            pos_ += static_cast<std::uint64_t>(n);
            // The position is an offset in the file, not a count from `begin`; a zip entry's
            // reports therefore start beyond its data offset.
            if (progress_) {
                progress_(pos_);
            }
            return std::span(buf_.data(), static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    std::uint64_t pos_, end_;
    std::vector<std::uint8_t> buf_;
    const ReadProgress& progress_;
};

const std::string kTruncated = "it is truncated (the compressed data ends early)";

/// Hands `n` bytes of `out` to the sink; false when it wants no more.
bool deliver(const DecodedSink& sink, const std::vector<std::uint8_t>& out, std::size_t n,
             std::uint64_t& total) {
    // Counted before the sink is asked, so the total includes a piece it refuses. An empty piece
    // is not passed on, as a decoder may take input without yet giving output.
    total += n;
    return n == 0 || sink(std::as_bytes(std::span(out.data(), n)));
}

// --- gzip (every member), and a zip's deflated entry (raw deflate) ---

Outcome inflateAll(Input& in, const DecodedSink& sink, bool gzip) {
    z_stream z{};
    // zlib's window bits also choose the wrapper: 15 + 16 expects a gzip header and trailer, -15
    // raw deflate with neither. Both allow the full 32 KiB window.
    if (inflateInit2(&z, gzip ? 15 + 16 : -15) != Z_OK) {
        return std::unexpected("out of memory");
    }
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    std::vector<std::uint8_t> out(kOutSize);
    std::uint64_t total = 0;
    // True from the start, so that an empty input is reported as truncated.
    bool inMember = true;
    bool padded = false;
    for (;;) {
        if (z.avail_in == 0) {
            auto got = in.next();
            if (!got) {
                return std::unexpected(got.error());
            }
            if (got->empty()) {
                if (inMember) {
                    return std::unexpected(kTruncated);
                }
                return total;
            }
            z.next_in = got->data();
            z.avail_in = static_cast<uInt>(got->size());
        }
        if (!inMember) {
            if (!gzip) {
                return total;  // a zip entry ends with its deflate stream
            }
            // Another member follows, or zeros padding the file (tape-era tools); anything else
            // is an error that inflate reports on the header.
            while (z.avail_in > 0 && *z.next_in == 0) {
                ++z.next_in;
                --z.avail_in;
                padded = true;
            }
            if (z.avail_in == 0) {
                continue;
            }
            if (padded) {
                return std::unexpected("it is corrupt: data follows the zeros after its end");
            }
            // Readies the same state for the next member and leaves next_in and avail_in alone, so
            // decoding goes on at the byte after the last member.
            inflateReset(&z);
            inMember = true;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int r = inflate(&z, Z_NO_FLUSH);
        // Delivered before the result is looked at: the last call of a member returns Z_STREAM_END
        // together with its final bytes. Output made ahead of an error reaches the sink too.
        if (!deliver(sink, out, out.size() - z.avail_out, total)) {
            return total;
        }
        // Z_BUF_ERROR with no input left is no damage: inflate could not go on without more bytes,
        // and the next round fetches them.
        if (r == Z_STREAM_END) {
            inMember = false;
        } else if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0)) {
            return std::unexpected(std::string("it is corrupt (") +
                                   (z.msg ? z.msg : "deflate error") + ")");
        }
    }
}

// --- bzip2 (every stream) ---

Outcome bunzipAll(Input& in, const DecodedSink& sink) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) {
        return std::unexpected("out of memory");
    }
    struct End {
        bz_stream* b;
        ~End() { BZ2_bzDecompressEnd(b); }
    } end{&b};
    std::vector<std::uint8_t> out(kOutSize);
    std::uint64_t total = 0;
    bool inStream = true;
    for (;;) {
        if (b.avail_in == 0) {
            auto got = in.next();
            if (!got) {
                return std::unexpected(got.error());
            }
            if (got->empty()) {
                return inStream ? Outcome(std::unexpected(kTruncated)) : Outcome(total);
            }
            b.next_in = reinterpret_cast<char*>(got->data());
            b.avail_in = static_cast<unsigned>(got->size());
        }
        if (!inStream) {
            // bzlib has no reset, so each further stream needs a new decoder; the unread input in
            // next_in and avail_in survives the change. Should the new start fail, the guard's
            // second BZ2_bzDecompressEnd finds no state and does nothing.
            BZ2_bzDecompressEnd(&b);
            if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) {
                return std::unexpected("out of memory");
            }
            inStream = true;
        }
        b.next_out = reinterpret_cast<char*>(out.data());
        b.avail_out = static_cast<unsigned>(out.size());
        int r = BZ2_bzDecompress(&b);
        if (!deliver(sink, out, out.size() - b.avail_out, total)) {
            return total;
        }
        if (r == BZ_STREAM_END) {
            inStream = false;
        } else if (r != BZ_OK) {
            return std::unexpected(r == BZ_MEM_ERROR ? "out of memory"
                                                     : "it is corrupt (bzip2 data error)");
        }
    }
}

// --- xz (every stream), on threads where its blocks allow ---

/// Starts `s` decoding xz within `xz`'s threads and memory, every block within kXzMemlimit.
lzma_ret startXz(lzma_stream& s, const XzThreads& xz) {
#if LZMA_VERSION >= 50040002  // the threaded decoder is stable from liblzma 5.4.0
    lzma_mt mt{};
    mt.threads = std::max<std::uint32_t>(1, xz.threads);
    mt.flags = LZMA_CONCATENATED;
    // liblzma lowers memlimit_threading to memlimit_stop when it starts, so both start at the
    // threads' bound; memlimit_stop, which each block's filters are held to whether threaded or
    // not, then drops to the per-block limit (lzma_memlimit_set changes only that one).
    mt.memlimit_threading = std::max(xz.memory, kXzMemlimit);
    mt.memlimit_stop = mt.memlimit_threading;
    lzma_ret r = lzma_stream_decoder_mt(&s, &mt);
    // The threaded decoder is kept only if it accepts the lower per-block limit. If not, it is
    // released and `s` made blank again, so that the single-threaded start below begins from a
    // clean stream.
    if (r == LZMA_OK) {
        r = lzma_memlimit_set(&s, kXzMemlimit);
        if (r == LZMA_OK) {
            return r;
        }
        lzma_end(&s);
        s = LZMA_STREAM_INIT;
    }
    // Lack of memory is passed on as it is, without a second try on one thread.
    if (r == LZMA_MEM_ERROR) {
        return r;
    }
    // Otherwise (a liblzma built without threads, or one that keeps the limit) one thread.
#else
    (void)xz;
#endif
    return lzma_stream_decoder(&s, kXzMemlimit, LZMA_CONCATENATED);
}

Outcome unxzAll(Input& in, const DecodedSink& sink, const XzThreads& xz) {
    lzma_stream s = LZMA_STREAM_INIT;
    // The guard below does not exist yet, so a failed start is released by hand.
    if (startXz(s, xz) != LZMA_OK) {
        lzma_end(&s);
        return std::unexpected("out of memory");
    }
    struct End {
        lzma_stream* s;
        ~End() { lzma_end(s); }
    } end{&s};
    std::vector<std::uint8_t> out(kOutSize);
    std::uint64_t total = 0;
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (s.avail_in == 0 && action == LZMA_RUN) {
            auto got = in.next();
            if (!got) {
                return std::unexpected(got.error());
            }
            s.next_in = got->data();
            s.avail_in = got->size();
            // With LZMA_CONCATENATED another stream may always follow, so liblzma reports
            // LZMA_STREAM_END only once LZMA_FINISH tells it that no more input comes. From then
            // on the loop stops reading and just drains what is left.
            if (got->empty()) {
                action = LZMA_FINISH;
            }
        }
        s.next_out = out.data();
        s.avail_out = out.size();
        lzma_ret r = lzma_code(&s, action);
        if (!deliver(sink, out, out.size() - s.avail_out, total)) {
            return total;
        }
        if (r == LZMA_STREAM_END) {
            return total;
        }
        if (r != LZMA_OK) {
            switch (r) {
                // No further progress is possible: the input ended inside a stream.
                case LZMA_BUF_ERROR:
                    return std::unexpected(kTruncated);
                case LZMA_MEM_ERROR:
                    return std::unexpected("out of memory");
                case LZMA_MEMLIMIT_ERROR:
                    return std::unexpected("it needs more memory to decode than allowed");
                default:
                    return std::unexpected("it is corrupt (xz data error)");
            }
        }
    }
}

// --- zstd (every frame) ---

Outcome unzstdAll(Input& in, const DecodedSink& sink) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    // Bounds the memory a frame's header can demand: one that asks for a larger window makes
    // ZSTD_decompressStream fail below.
    if (!d || ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax,
                                                  static_cast<int>(kZstdWindowLogMax)))) {
        return std::unexpected("out of memory");
    }
    std::vector<std::uint8_t> out(kOutSize);
    std::uint64_t total = 0;
    std::size_t pending = 0;  // what the frame still needs; 0 between frames
    ZSTD_inBuffer ib{nullptr, 0, 0};
    for (;;) {
        if (ib.pos == ib.size) {
            auto got = in.next();
            if (!got) {
                return std::unexpected(got.error());
            }
            if (got->empty()) {
                return pending == 0 ? Outcome(total) : Outcome(std::unexpected(kTruncated));
            }
            ib = {got->data(), got->size(), 0};
        }
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        // One call may end a frame, and the next call starts the following frame by itself, so
        // nothing is reset between them. The result is 0 once a frame is fully decoded and
        // flushed, which is how the end of input is told from truncation.
        pending = ZSTD_decompressStream(d.get(), &ob, &ib);
        // An error code comes back in the same value as the size hint, so it must be ruled out
        // before `pending` is used as one.
        if (ZSTD_isError(pending)) {
            return std::unexpected(std::string("it is corrupt (zstd: ") +
                                   ZSTD_getErrorName(pending) + ")");
        }
        if (!deliver(sink, out, ob.pos, total)) {
            return total;
        }
    }
}

// --- a zip's stored entry ---

Outcome copyAll(Input& in, const DecodedSink& sink) {
    std::uint64_t total = 0;
    for (;;) {
        auto got = in.next();
        if (!got) {
            return std::unexpected(got.error());
        }
        if (got->empty()) {
            return total;
        }
        // Stored bytes need no decoding, so the input buffer itself goes to the sink, in pieces of
        // up to 1 MiB rather than kOutSize.
        total += got->size();
        if (!sink(std::as_bytes(*got))) {
            return total;
        }
    }
}

}  // namespace

XzThreads xzThreadsFor(unsigned processors, std::uint64_t physicalMemory) {
    // A processor count of 0 becomes 1 thread. The memory is a quarter of the machine's, held
    // between the per-block limit and the upper bound: 8 GiB gives 2 GiB before clamping.
    return {std::clamp(processors, 1u, kXzThreadsMost),
            std::clamp(physicalMemory / 4, kXzMemlimit, kXzThreadsMemoryMost)};
}

std::expected<std::uint64_t, std::string> decodeImage(Format format, int fd, std::uint64_t fileSize,
                                                      const DecodedSink& out,
                                                      const ReadProgress& progress,
                                                      std::optional<XzThreads> xz) {
    switch (format) {
        case Format::gzip: {
            Input in(fd, 0, fileSize, progress);
            return inflateAll(in, out, true);
        }
        case Format::bzip2: {
            Input in(fd, 0, fileSize, progress);
            return bunzipAll(in, out);
        }
        case Format::xz: {
            Input in(fd, 0, fileSize, progress);
            // The machine is asked only when the caller set no threads and memory of its own.
            return unxzAll(in, out, xz ? *xz : xzThreadsFor(usableProcessors(), physicalMemory()));
        }
        case Format::zstd: {
            Input in(fd, 0, fileSize, progress);
            return unzstdAll(in, out);
        }
        case Format::zip: {
            auto entry = readZipEntry(fd, fileSize);
            if (!entry) {
                return std::unexpected(entry.error());
            }
            // Only the entry's own data is read, not the zip records around it: with dataOffset 60
            // and compressedSize 1000 the range is bytes 60 to 1059. Method 0 is stored data;
            // anything else is taken as raw deflate.
            Input in(fd, entry->dataOffset, entry->dataOffset + entry->compressedSize, progress);
            return entry->method == 0 ? copyAll(in, out) : inflateAll(in, out, false);
        }
        case Format::raw:
            break;
    }
    return std::unexpected("it is not compressed");
}

}  // namespace helper
