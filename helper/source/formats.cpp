/*
 * Recognises an image's format from its first bytes and finds its decoded size without
 * decompressing the image data. The size comes from the structure around the data: the xz index,
 * the zstd frame and block headers, or the zip central directory. On the way, files that are
 * damaged, truncated or too demanding in memory are refused with a text for the user. declaredSize
 * chooses the walk for a format, and its result separates an error, an unknown size and a known
 * one. All reading is done with pread at explicit offsets, so the descriptor's position stays put
 * and the calls depend on no order among themselves.
 */
#include "helper/source/formats.h"

#include <lzma.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the frame's content and window sizes
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"

namespace helper {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// Exactly `len` bytes at `offset`, or nullopt (the file ends first, or cannot be read).
std::optional<Bytes> readAt(int fd, std::uint64_t offset, std::size_t len) {
    // The buffer is allocated in full before anything is read, so callers must bound len when it
    // comes from the file.
    Bytes buf(len);
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, buf.data() + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file counts as failure too, so a caller that gets a buffer may index all len
        // bytes of it.
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return buf;
}

// Reads a little-endian number of up to 8 bytes, highest byte first: 50 4B 05 06 gives 0x06054b50.
// The caller must make sure that the bytes are there.
std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Rounds up, so that a need one byte above a limit of 64 MiB reads as 65 MiB and not as the limit
// itself.
std::string mib(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

const std::string kTruncated = "it is truncated or corrupt: its ";

// --- xz ---

std::string xzError(lzma_ret r) {
    switch (r) {
        case LZMA_FORMAT_ERROR:
            return "it is not a valid xz file";
        case LZMA_OPTIONS_ERROR:
            return "it uses xz options that the decoder does not support";
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_MEMLIMIT_ERROR:
            return "it needs more memory to decode than the " + mib(kXzMemlimit) + " allowed";
        case LZMA_BUF_ERROR:
            return "it is truncated (the xz data ends early)";
        default:
            return "it is corrupt (xz data error)";
    }
}

// Frees what liblzma allocated inside the stream, not the struct, which lives on the stack. A
// unique_ptr with this deleter is a scope guard and must be declared after its stream.
struct LzmaEnd {
    void operator()(lzma_stream* s) const { lzma_end(s); }
};
struct IndexEnd {
    void operator()(lzma_index* i) const { lzma_index_end(i, nullptr); }
};

/// The memory the largest block's filters need to decode.
std::expected<std::uint64_t, std::string> xzBlockMemory(int fd, const lzma_index* index) {
    lzma_index_iter it;
    lzma_index_iter_init(&it, index);
    std::uint64_t most = 0;
    // lzma_index_iter_next returns true when there are no more blocks, hence the negation.
    while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
        // A block header's first byte encodes its whole length as (byte + 1) x 4, so 2 means 12
        // bytes. It is read alone to learn how much to read next.
        auto first = readAt(fd, it.block.compressed_file_offset, 1);
        if (!first) {
            return std::unexpected(kTruncated + "blocks lie outside the file");
        }
        lzma_block block{};
        // One slot more than the most filters, for the entry that ends the list.
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        block.version = 1;
        // The header decoder needs the check type, which the block header does not hold; it comes
        // from the flags of the stream around it.
        block.check = it.stream.flags->check;
        block.filters = filters;
        block.header_size = lzma_block_header_size_decode((*first)[0]);
        auto header = readAt(fd, it.block.compressed_file_offset, block.header_size);
        if (!header || lzma_block_header_decode(&block, nullptr, header->data()) != LZMA_OK) {
            return std::unexpected(kTruncated + "block headers are damaged");
        }
        most = std::max(most, lzma_raw_decoder_memusage(filters));
        // Decoding the header allocated the filters' options; they are released for each block, or
        // a file of many blocks would pile them up.
        lzma_filters_free(filters, nullptr);
    }
    return most;
}

/// The most streams an xz file may hold. liblzma's file-info decoder takes time quadratic in
/// the number of streams (100 000 empty ones, 3.2 MB, took 40 s); a real image has one, or a
/// few joined with cat. At this many it takes well under a second.
constexpr std::size_t kMaxXzStreams = 4096;

/// The size of the stream whose footer ends at `end` (padding excluded), or nullopt when it is not
/// one that can be read: liblzma then says what is wrong.
std::optional<std::uint64_t> xzStreamSize(int fd, std::uint64_t end) {
    // A stream has at least a header and a footer of 12 bytes each. Below 24 bytes the
    // subtractions further down would wrap.
    if (end < 2 * LZMA_STREAM_HEADER_SIZE) {
        return std::nullopt;
    }
    auto footer = readAt(fd, end - LZMA_STREAM_HEADER_SIZE, LZMA_STREAM_HEADER_SIZE);
    lzma_stream_flags flags{};
    if (!footer || lzma_stream_footer_decode(&flags, footer->data()) != LZMA_OK ||
        flags.backward_size > end - 2 * LZMA_STREAM_HEADER_SIZE) {
        return std::nullopt;
    }
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_index* raw = nullptr;
    if (lzma_index_decoder(&s, &raw, kXzMemlimit) != LZMA_OK) {
        return std::nullopt;
    }
    std::unique_ptr<lzma_stream, LzmaEnd> stream(&s);
    // backward_size is the length of the index, which lies right before the footer. With end 1000
    // and an index of 8 bytes, reading starts at 980 and stops at 988.
    std::uint64_t at = end - LZMA_STREAM_HEADER_SIZE - flags.backward_size;
    const std::uint64_t indexEnd = end - LZMA_STREAM_HEADER_SIZE;
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK && at < indexEnd) {
        // The index is fed in chunks of 64 KiB, so a huge length claimed by the footer never
        // becomes one huge allocation.
        auto chunk = readAt(fd, at,
                            static_cast<std::size_t>(
                                std::min<std::uint64_t>(indexEnd - at, std::uint64_t{1} << 16)));
        if (!chunk) {
            return std::nullopt;
        }
        at += chunk->size();
        s.next_in = chunk->data();
        s.avail_in = chunk->size();
        r = lzma_code(&s, LZMA_RUN);
    }
    if (r != LZMA_STREAM_END) {
        return std::nullopt;
    }
    // liblzma fills raw only when the index is complete, so ownership begins here; before that the
    // stream's cleanup covers it.
    std::unique_ptr<lzma_index, IndexEnd> index(raw);
    // Adds up header, blocks, index and footer. An empty stream comes to 12 + 8 + 12 = 32 bytes,
    // so the caller's position moves back with every stream counted.
    return lzma_index_stream_size(index.get());
}

/// Refuses an xz file of more than kMaxXzStreams streams, counted from its end as liblzma reads
/// them (stream padding skipped). Where a stream cannot be read the count stops: liblzma's own
/// pass then names the fault.
std::expected<void, std::string> checkXzStreams(int fd, std::uint64_t fileSize) {
    std::uint64_t end = fileSize;
    std::size_t streams = 0;
    while (end > 0) {
        // Stream padding: zero bytes in fours, before a footer.
        auto tail = readAt(fd, end - std::min<std::uint64_t>(end, 1 << 16),
                           static_cast<std::size_t>(std::min<std::uint64_t>(end, 1 << 16)));
        if (!tail) {
            return {};
        }
        std::size_t zeros = 0;
        while (zeros < tail->size() && (*tail)[tail->size() - 1 - zeros] == 0) {
            ++zeros;
        }
        if (zeros >= 4) {
            // A footer ends in the letters YZ, so zeros here are not part of a stream. Only whole
            // fours are dropped: of 10 zeros 8 go, and the 2 left make the footer unreadable,
            // which ends the count. Padding longer than one chunk takes several rounds.
            end -= zeros & ~std::size_t{3};
            continue;
        }
        auto size = xzStreamSize(fd, end);
        // A stream larger than what lies before its end would make end wrap below zero.
        if (!size || *size > end) {
            return {};
        }
        // Counted before the comparison: 4096 streams pass and the next one is refused.
        if (++streams > kMaxXzStreams) {
            return std::unexpected("it holds more than " + std::to_string(kMaxXzStreams) +
                                   " xz streams");
        }
        end -= *size;
    }
    return {};
}

std::expected<std::optional<std::uint64_t>, std::string> xzSize(int fd, std::uint64_t fileSize) {
    // Has to come before the file-info decoder, whose running time is what the stream limit keeps
    // in check.
    if (auto streams = checkXzStreams(fd, fileSize); !streams) {
        return std::unexpected(streams.error());
    }
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_index* raw = nullptr;
    // This limit covers the memory for the index only; what the blocks need is checked separately
    // once the index is known.
    if (lzma_ret r = lzma_file_info_decoder(&s, &raw, kXzMemlimit, fileSize); r != LZMA_OK) {
        return std::unexpected(xzError(r));
    }
    std::unique_ptr<lzma_stream, LzmaEnd> stream(&s);
    std::vector<std::uint8_t> buf(1 << 16);
    std::uint64_t pos = 0;
    for (;;) {
        lzma_action action = LZMA_RUN;
        if (s.avail_in == 0) {
            ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(pos));
            if (n < 0) {
                return std::unexpected(base::errnoText(errno));
            }
            pos += static_cast<std::uint64_t>(n);
            s.next_in = buf.data();
            s.avail_in = static_cast<std::size_t>(n);
            // An empty read is the end of the file, and LZMA_FINISH tells the decoder that no more
            // input will come.
            if (n == 0) {
                action = LZMA_FINISH;
            }
        }
        lzma_ret r = lzma_code(&s, action);
        // The decoder jumps about the file to reach footers and indexes. The buffered bytes belong
        // to the old position and must be dropped, or they would be taken for those at seek_pos.
        if (r == LZMA_SEEK_NEEDED) {
            pos = s.seek_pos;
            s.avail_in = 0;
            continue;
        }
        if (r == LZMA_STREAM_END) {
            break;
        }
        if (r != LZMA_OK) {
            return std::unexpected(r == LZMA_DATA_ERROR || r == LZMA_BUF_ERROR
                                       ? kTruncated + "index does not match its data"
                                       : xzError(r));
        }
        // The input has ended and the decoder still wants more; without this the loop would go on
        // reading nothing.
        if (action == LZMA_FINISH) {
            return std::unexpected(kTruncated + "index is missing");
        }
    }
    std::unique_ptr<lzma_index, IndexEnd> index(raw);
    auto memory = xzBlockMemory(fd, index.get());
    if (!memory) {
        return std::unexpected(memory.error());
    }
    if (*memory > kXzMemlimit) {
        return std::unexpected("it needs " + mib(*memory) + " of memory to decode, more than the " +
                               mib(kXzMemlimit) + " allowed");
    }
    // The sum over the blocks of all streams. A file of empty streams has the known size 0, which
    // differs from an unknown size.
    return lzma_index_uncompressed_size(index.get());
}

// --- zstd ---

std::expected<std::optional<std::uint64_t>, std::string> zstdSize(int fd, std::uint64_t fileSize) {
    std::uint64_t pos = 0, total = 0;
    bool known = true;
    while (pos < fileSize) {
        auto head = readAt(fd, pos,
                           static_cast<std::size_t>(
                               std::min<std::uint64_t>(ZSTD_FRAMEHEADERSIZE_MAX, fileSize - pos)));
        // Even a skippable frame needs 8 bytes, its magic and its length, so a shorter rest cannot
        // be a frame.
        if (!head || head->size() < 8) {
            return std::unexpected(kTruncated + "last frame is cut short");
        }
        std::uint64_t magic = le(head->data(), 4);
        // Sixteen magic numbers mark skippable frames, differing in the low four bits that the
        // mask clears. Such a frame adds nothing to the size: with a length of 100 the position
        // moves on by 108.
        if ((magic & 0xFFFFFFF0) == ZSTD_MAGIC_SKIPPABLE_START) {
            pos += 8 + le(head->data() + 4, 4);
            continue;
        }
        ZSTD_frameHeader fh{};
        // A result above 0 asks for more header bytes. As the longest possible header was read
        // where the file has it, that means a cut file and is refused like an error.
        std::size_t r = ZSTD_getFrameHeader(&fh, head->data(), head->size());
        if (ZSTD_isError(r) || r != 0) {
            return std::unexpected(pos == 0 ? "it is not a valid zstd file"
                                            : kTruncated + "frames are damaged");
        }
        if (fh.windowSize > (std::uint64_t{1} << kZstdWindowLogMax)) {
            return std::unexpected("it was compressed with a " + mib(fh.windowSize) +
                                   " window, more than the " +
                                   mib(std::uint64_t{1} << kZstdWindowLogMax) +
                                   " allowed (recompress it without --long or --ultra)");
        }
        // A frame without a recorded size makes the total unknown, but the walk goes on so that
        // damage further on is still found. The sum is tested for wrapping: an unsigned addition
        // that overflows comes out below the old total.
        if (fh.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
            known = false;
        } else if (total + fh.frameContentSize < total) {
            return std::unexpected("its frames claim an impossible size");
        } else {
            total += fh.frameContentSize;
        }
        pos += fh.headerSize;
        // Hops from block header to block header without reading the contents, up to the block
        // marked as last.
        for (bool last = false; !last;) {
            auto block = readAt(fd, pos, 3);
            if (!block) {
                return std::unexpected(kTruncated + "last frame is cut short");
            }
            std::uint64_t header = le(block->data(), 3);
            last = header & 1;
            unsigned type = (header >> 1) & 3;
            if (type == 3) {
                return std::unexpected(kTruncated + "frames are damaged");
            }
            // Bit 0 marks the last block, bits 1 and 2 the type, the rest is the size. Bytes 21 03
            // 00 give 801: last, type 0, size 100, so 103 bytes are passed. Type 1 is one repeated
            // byte, stored once whatever the size, so 4 bytes are passed.
            pos += 3 + (type == 1 ? 1 : header >> 3);
        }
        pos += fh.checksumFlag ? 4 : 0;
    }
    // The hops are not checked against the end of the file one by one. Where contents are cut off
    // the position lands beyond the end, and this comparison finds it.
    if (pos != fileSize) {
        return std::unexpected(kTruncated + "last frame is cut short");
    }
    if (!known) {
        return std::nullopt;
    }
    return total;
}

}  // namespace

// Falls back to raw when no signature matches, so raw means only that nothing was recognised. A
// head shorter than a signature does not match it.
Format detectFormat(std::span<const std::uint8_t> head) {
    auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
    };
    if (starts({0xFD, '7', 'z', 'X', 'Z', 0x00})) {
        return Format::xz;
    }
    // A zstd file may open with a skippable frame, so those magic numbers count as well.
    if (starts({0x28, 0xB5, 0x2F, 0xFD}) ||
        (head.size() >= 4 && (le(head.data(), 4) & 0xFFFFFFF0) == ZSTD_MAGIC_SKIPPABLE_START)) {
        return Format::zstd;
    }
    if (starts({0x1F, 0x8B})) {
        return Format::gzip;
    }
    // The digit is bzip2's block size, 1 to 9. Asking for it makes it less likely that a raw image
    // is mistaken for bzip2.
    if (starts({'B', 'Z', 'h'}) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9') {
        return Format::bzip2;
    }
    // The second signature is that of an archive with no entries, which consists of the end record
    // alone; readZipEntry then reports that it holds no file.
    if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6})) {
        return Format::zip;
    }
    return Format::raw;
}

const char* formatName(Format format) {
    switch (format) {
        case Format::xz:
            return "xz";
        case Format::zstd:
            return "zstd";
        case Format::gzip:
            return "gzip";
        case Format::bzip2:
            return "bzip2";
        case Format::zip:
            return "zip";
        case Format::raw:
            break;
    }
    return "raw";
}

// Works from the back: the end record gives the central directory, the directory gives the
// entries, and each entry's local header gives the start of its data. Folders are passed over, and
// exactly one file must remain.
std::expected<ZipEntry, std::string> readZipEntry(int fd, std::uint64_t fileSize) {
    const std::string bad = "it is not a valid zip file (";
    // The end record: the last "PK\5\6" within its 22 bytes and a comment of up to 64 KiB.
    std::uint64_t tailLen = std::min<std::uint64_t>(fileSize, 22 + 65535);
    auto tail = readAt(fd, fileSize - tailLen, static_cast<std::size_t>(tailLen));
    if (!tail || tailLen < 22) {
        return std::unexpected(bad + "it is too short)");
    }
    std::optional<std::size_t> end;
    // Starts at the last place where a whole record fits and goes back: a tail of 100 bytes is
    // tested from offset 78 down to 0. The fixed fields read after a match therefore lie inside
    // the tail.
    for (std::size_t i = tail->size() - 22 + 1; i-- > 0;) {
        if (le(tail->data() + i, 4) == 0x06054b50) {
            end = i;
            break;
        }
    }
    if (!end) {
        return std::unexpected(bad + "its central directory is missing: truncated?)");
    }
    const std::uint8_t* e = tail->data() + *end;
    std::uint64_t endOffset = fileSize - tailLen + *end;
    std::uint64_t disk = le(e + 4, 2), cdDisk = le(e + 6, 2), entries = le(e + 10, 2);
    std::uint64_t cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        // zip64: a locator just before the end record points at the zip64 end record.
        auto locator = endOffset >= 20 ? readAt(fd, endOffset - 20, 20) : std::nullopt;
        if (!locator || le(locator->data(), 4) != 0x07064b50) {
            return std::unexpected(bad + "its zip64 locator is missing)");
        }
        // The locator holds the record's absolute offset. A false one makes the read fail or the
        // signature differ, and both are refused.
        auto record = readAt(fd, le(locator->data() + 8, 8), 56);
        if (!record || le(record->data(), 4) != 0x06064b50) {
            return std::unexpected(bad + "its zip64 end record is missing)");
        }
        disk = le(record->data() + 16, 4);
        cdDisk = le(record->data() + 20, 4);
        entries = le(record->data() + 32, 8);
        cdSize = le(record->data() + 40, 8);
        cdOffset = le(record->data() + 48, 8);
    }
    if (disk != 0 || cdDisk != 0) {
        return std::unexpected("it is one part of a split zip archive");
    }
    // The 16 MiB cap bounds the allocation below. The size is compared by subtraction, once
    // cdOffset is known to be within the file, because a sum of two 64-bit values could wrap.
    if (cdSize > (16u << 20) || cdOffset > fileSize || cdSize > fileSize - cdOffset) {
        return std::unexpected(bad + "its central directory lies outside the file)");
    }
    auto cd = readAt(fd, cdOffset, static_cast<std::size_t>(cdSize));
    if (!cd) {
        return std::unexpected(bad + "its central directory cannot be read)");
    }
    std::vector<ZipEntry> files;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        // Also ends the loop when entries is absurdly large: each pass uses at least 46 bytes of a
        // directory of at most 16 MiB.
        if (at + 46 > cd->size() || le(cd->data() + at, 4) != 0x02014b50) {
            return std::unexpected(bad + "its central directory is damaged)");
        }
        const std::uint8_t* c = cd->data() + at;
        std::uint64_t flags = le(c + 8, 2), nameLen = le(c + 28, 2), extraLen = le(c + 30, 2),
                      commentLen = le(c + 32, 2);
        if (at + 46 + nameLen + extraLen + commentLen > cd->size()) {
            return std::unexpected(bad + "its central directory is damaged)");
        }
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(c + 46), nameLen);
        entry.method = static_cast<std::uint16_t>(le(c + 10, 2));
        entry.compressedSize = le(c + 20, 4);
        entry.size = le(c + 24, 4);
        std::uint64_t local = le(c + 42, 4);
        // The zip64 extra field holds, in this order, each value saturated above.
        for (const std::uint8_t* x = c + 46 + nameLen; x + 4 <= c + 46 + nameLen + extraLen;) {
            std::uint64_t id = le(x, 2), len = le(x + 2, 2);
            const std::uint8_t* v = x + 4;
            // An extra field may claim more than the extra area holds, so its end is cut to that
            // area.
            const std::uint8_t* vEnd = std::min(v + len, c + 46 + nameLen + extraLen);
            if (id == 1) {
                // Only saturated fields take up space, so position alone does not identify a
                // value. If just compressedSize is saturated, the first 8 bytes are its own and
                // size keeps the 32-bit value.
                for (std::uint64_t* field : {&entry.size, &entry.compressedSize, &local}) {
                    if (*field == 0xFFFFFFFF && v + 8 <= vEnd) {
                        *field = le(v, 8);
                        v += 8;
                    }
                }
            }
            x += 4 + len;
        }
        at += 46 + nameLen + extraLen + commentLen;
        if (entry.name.ends_with('/') && entry.size == 0) {
            continue;  // a folder
        }
        // Bit 0 of the flags marks encryption. This check and those below run for each file as it
        // is met, so their errors come before the one about several files.
        if (flags & 1) {
            return std::unexpected("its image " + entry.name + " is encrypted");
        }
        if (entry.method != 0 && entry.method != 8) {
            return std::unexpected("its image " + entry.name + " is compressed with zip method " +
                                   std::to_string(entry.method) +
                                   "; only stored and deflated images can be written");
        }
        auto header = readAt(fd, local, 30);
        if (!header || le(header->data(), 4) != 0x04034b50) {
            return std::unexpected(bad + "the local header of " + entry.name + " is missing)");
        }
        // The local header has name and extra lengths of its own, which may differ from the
        // directory's, so the data's start must come from here. A header at 0 with a name of 8 and
        // an extra of 28 bytes puts the data at 30 + 8 + 28 = 66.
        entry.dataOffset = local + 30 + le(header->data() + 26, 2) + le(header->data() + 28, 2);
        if (entry.dataOffset > fileSize || entry.compressedSize > fileSize - entry.dataOffset) {
            return std::unexpected(kTruncated + "entry " + entry.name + " lies outside the file");
        }
        // Stored data is the image itself, so both sizes must be the same number.
        if (entry.method == 0 && entry.size != entry.compressedSize) {
            return std::unexpected(bad + "the sizes of " + entry.name + " do not agree)");
        }
        files.push_back(std::move(entry));
    }
    if (files.empty()) {
        return std::unexpected("it holds no file");
    }
    if (files.size() > 1) {
        return std::unexpected("it holds " + std::to_string(files.size()) +
                               " files; only a zip of exactly one image can be written");
    }
    return std::move(files.front());
}

// An error means that the file is refused, nullopt that it does not tell its size, and a value is
// the size the file claims. For a zip that is the directory's figure, not checked against the
// data.
std::expected<std::optional<std::uint64_t>, std::string> declaredSize(Format format, int fd,
                                                                      std::uint64_t fileSize) {
    switch (format) {
        case Format::xz:
            return xzSize(fd, fileSize);
        case Format::zstd:
            return zstdSize(fd, fileSize);
        case Format::zip: {
            auto entry = readZipEntry(fd, fileSize);
            if (!entry) {
                return std::unexpected(entry.error());
            }
            return entry->size;
        }
        case Format::raw:
            return fileSize;
        // Neither offers a usable total: bzip2 records none, and gzip's trailer counts modulo 2^32
        // for its own member, so 5 GiB would show as 1 GiB.
        case Format::gzip:
        case Format::bzip2:
            break;
    }
    return std::nullopt;
}

}  // namespace helper
