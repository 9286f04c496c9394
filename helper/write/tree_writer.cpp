/*
 * Writes a FAT file system's contents to a drive and reads them back to compare. writeTree puts
 * down the folders, then the files' clusters, then the FATs and the FSInfo sectors. verifyTree
 * first compares what surrounds the files, then the files themselves against a second pass of the
 * image, and verifyDriveEnds covers the wiped areas outside the partition. The image's files
 * arrive as a stream in plan order, so each pass must begin with beginPass, meet every planned
 * file in turn and finish with endOfPass. Slots 0 and 1 of the image ring serve as plain buffers
 * throughout, so two of these functions must not run at once on the same ring.
 */
#include "helper/write/tree_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "helper/stop.h"
#include "helper/write/chunk_reader.h"

namespace helper {
namespace {

std::unexpected<Failure> deviceFailed(const char* what, const DeviceTarget& device,
                                      std::uint64_t offset, int err) {
    // The text picks the code: exactly "writing" gives driveWriteFailed, and other wording gives
    // driveReadBackFailed. A reworded caller would change the code too.
    return fail(
        ExitCode::writeError,
        std::string(what) + " " + device.path + " failed at byte " + std::to_string(offset) + ": " +
            errnoText(err),
        {std::string_view(what) == "writing" ? codes::driveWriteFailed : codes::driveReadBackFailed,
         {{"drive", device.path}, {"offset", std::to_string(offset)}, {"detail", errnoText(err)}}});
}

/// Writes `length` bytes at `offset` through `buf` (a ring slot: kChunkSize bytes and a block).
Result<> writeBytes(const DeviceTarget& device, Io& io, const std::uint8_t* bytes,
                    std::size_t length, std::uint64_t offset, std::byte* buf) {
    for (std::size_t done = 0; done < length;) {
        std::size_t n = std::min(kChunkSize, length - done);
        // The device is written in whole blocks: with 512-byte blocks, 5000 bytes become 5120, the
        // last 120 zeros. Whatever the device held in the rest of that block is lost, so nothing
        // needed may lie there yet.
        std::size_t padded = roundUp(n, device.blockSize);
        std::memcpy(buf, bytes + done, n);
        std::memset(buf + n, 0, padded - n);
        if (auto w = writeFull(io, device.fd.get(), buf, padded, offset + done, device.blockSize);
            !w) {
            return deviceFailed("writing", device, offset + done, w.error());
        }
        // Counts the payload, not the padding. Only the last piece can be shorter than kChunkSize,
        // so with a block size that divides kChunkSize no padding falls between two pieces.
        done += n;
    }
    return {};
}

}  // namespace

// Reads the device back in pieces of up to kChunkSize into `buf` and compares them with `bytes`.
// `buf` needs room for a piece rounded up to a block and must not overlap `bytes`, which would
// otherwise be overwritten before the comparison. `what` is called only on a mismatch, with the
// offset on the disk, to name what lies there.
Result<> compareWritten(const DeviceTarget& device, Io& io, const std::uint8_t* bytes,
                        std::size_t length, std::uint64_t offset,
                        const std::function<std::string(std::uint64_t)>& what, std::byte* buf) {
    for (std::size_t done = 0; done < length;) {
        std::size_t n = std::min(kChunkSize, length - done);
        std::size_t padded = roundUp(n, device.blockSize);
        auto got = readFull(io, device.fd.get(), buf, padded, offset + done);
        // A short read carries no errno, so it is reported as EIO. The offset in the message is
        // the start of the piece, not the byte where the data ended.
        if (!got || *got != padded) {
            return deviceFailed("reading back", device, offset + done, got ? EIO : got.error());
        }
        // Only `n` bytes count: the padding read to complete the last block may belong to
        // something else.
        if (std::memcmp(buf, bytes + done, n) != 0) {
            auto* diff = std::mismatch(bytes + done, bytes + done + n,
                                       reinterpret_cast<const std::uint8_t*>(buf))
                             .first;
            // Turns the position in the piece into one on the disk: offset 1048576, done 4194304
            // and a difference 10 bytes in give byte 5242890.
            std::uint64_t at = offset + done + static_cast<std::uint64_t>(diff - (bytes + done));
            const std::string name = what(at);
            return fail(ExitCode::verifyMismatch,
                        "verification failed: " + device.path + " differs from " + name +
                            " at byte " + std::to_string(at),
                        {codes::verifyMismatchWritten,
                         {{"offset", std::to_string(at)}, {"drive", device.path}, {"what", name}}},
                        "verification failed at byte " + groupDigits(at) + ": " + device.path +
                            " does not hold " + name + " as written");
        }
        done += n;
    }
    return {};
}

namespace {

/// The used part of a FAT, produced in pieces; `each(bytes, length, offsetInFat)`.
template <typename F>
Result<> forFatPieces(const FatPlan& plan, F each) {
    const std::uint64_t total = usedFatBytes(plan);
    std::vector<std::uint8_t> piece;
    for (std::uint64_t done = 0; done < total;) {
        // One piece is held at a time, so a large FAT needs no more than kChunkSize of memory
        // here. `each` must use the bytes before it returns, because the next round overwrites
        // them.
        std::size_t n = std::min<std::uint64_t>(kChunkSize, total - done);
        piece.assign(n, 0);
        // An entry takes 4 bytes, so the byte position divided by 4 is the first entry of the
        // piece: the second piece starts at entry 1048576. kChunkSize must stay a multiple of 4,
        // or an entry would be split between pieces.
        fatEntries(plan, static_cast<std::uint32_t>(done / 4), piece);
        if (auto r = each(piece.data(), n, done); !r) {
            return r;
        }
        done += n;
    }
    return {};
}

/// The FSInfo sectors as they must be: mkfs.fat's, with the plan's counts. Pairs of the
/// sector's offset in the file system and its bytes.
std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> fsInfoSectors(
    const TreeTarget& where) {
    const FatGeometry& g = where.plan.geometry;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> out;
    std::vector<std::uint32_t> sectors{g.fsInfoSector};
    // A backup boot sector of 0 means there is none. Otherwise the copy of FSInfo lies as far
    // behind the backup as the first lies behind the boot sector: backup 6 and FSInfo 1 give
    // sector 7, taken only if it is still within the reserved sectors.
    if (g.backupBootSector != 0 && g.backupBootSector + g.fsInfoSector < g.reservedSectors) {
        sectors.push_back(g.backupBootSector + g.fsInfoSector);
    }
    for (std::uint32_t s : sectors) {
        std::vector<std::uint8_t> bytes(g.bytesPerSector);
        std::uint64_t at = std::uint64_t{s} * g.bytesPerSector;
        // Reads the file made by mkfs.fat, not the drive. Writing and verifying thus derive the
        // same bytes, provided that file and the plan stay unchanged between them.
        ssize_t n = ::pread(where.fileSystem, bytes.data(), bytes.size(), static_cast<off_t>(at));
        // Only a sector that holds the FSInfo signatures is brought up to date.
        if (n == static_cast<ssize_t>(bytes.size()) && bytes[0] == 'R' && bytes[1] == 'R' &&
            bytes[2] == 'a' && bytes[3] == 'A') {
            updateFsInfo(where.plan, bytes);
            out.emplace_back(at, std::move(bytes));
        }
    }
    return out;
}

/// Expects the next file of a pass to be `want`.
Result<> nextIs(WindowsFiles& files, const FatPlan::File& want) {
    auto next = files.nextFile();
    if (!next) {
        return std::unexpected(next.error());
    }
    // An empty `*next` is the end of the pass. The size must match as well as the path, since the
    // clusters were laid out from the planned sizes: one file longer or shorter would shift all
    // that follow.
    if (!*next || (*next)->path != want.path || (*next)->size != want.size) {
        return fail(ExitCode::writeError,
                    "the files of the image arrived otherwise than announced: expected " +
                        want.path + (*next ? ", got " + (*next)->path : ", got the end"));
    }
    return {};
}

/// What lies at `offset` of the file system, for a message.
std::string partNamed(const FatPlan& plan, std::uint64_t offset) {
    const FatGeometry& g = plan.geometry;
    const std::uint64_t sector = offset / g.bytesPerSector;
    if (sector < g.reservedSectors) {
        if (sector == 0) {
            return "the file system's boot sector";
        }
        if (sector == g.fsInfoSector) {
            return "the file system's information sector";
        }
        if (g.backupBootSector != 0 && sector == g.backupBootSector) {
            return "the backup of the file system's boot sector";
        }
        if (g.backupBootSector != 0 && sector == g.backupBootSector + g.fsInfoSector) {
            return "the backup of the file system's information sector";
        }
        return "the file system's reserved sectors";
    }
    if (offset < g.fatOffset(g.fatCount)) {
        // Counts FATs from 1: with 1000 sectors of 512 bytes each, an offset 600000 bytes past the
        // first FAT's start gives 600000 / 512000 = 1, plus 1, so table 2.
        return "file allocation table " +
               std::to_string((offset - g.fatOffset(0)) /
                                  (std::uint64_t{g.fatSectors} * g.bytesPerSector) +
                              1);
    }
    if (offset < g.clusterOffset(g.rootCluster) + plan.directories.size()) {
        return "the folders it was given";
    }
    return "the file system";
}

/// Reads back everything of the file system but the files' clusters, as the job wrote it, and
/// compares it: what copyFileSystem copied from mkfs.fat's memory file (the reserved sectors
/// with the boot sector and its backup, both FATs whole, the root folder), with what writeTree
/// wrote over it (the folders, the FATs' used part, the FSInfo sectors).
Result<> verifyFileSystem(const TreeTarget& where, const DeviceTarget& device, Io& io) {
    const FatPlan& plan = where.plan;
    const FatGeometry& g = plan.geometry;
    using Range = std::pair<std::uint64_t, std::uint64_t>;  // [first, end) in the file system
    auto copied = writtenRanges(where.fileSystem);
    if (!copied) {
        return fail(ExitCode::writeError, "cannot read back the file system made for " +
                                              device.path + ": " + copied.error());
    }
    // The files' clusters are compared with the files; whatever mkfs.fat left there went.
    const Range filesRange{plan.filesOffset(), g.clusterOffset(plan.endCluster)};
    std::vector<Range> ranges;
    // Cuts the files' clusters out of each copied range, which may leave two pieces, one or none:
    // [0, 100) around files at [10, 60) leaves [0, 10) and [60, 100).
    for (auto [first, end] : *copied) {
        if (first < filesRange.first) {
            ranges.emplace_back(first, std::min(end, filesRange.first));
        }
        if (end > filesRange.second) {
            ranges.emplace_back(std::max(first, filesRange.second), end);
        }
    }
    const std::uint64_t directoriesAt = g.clusterOffset(g.rootCluster);
    // What writeTree wrote is added in its own right, because it may reach beyond the ranges that
    // were written in mkfs.fat's file.
    ranges.emplace_back(directoriesAt, directoriesAt + plan.directories.size());
    for (std::uint32_t n = 0; n < g.fatCount; ++n) {
        ranges.emplace_back(g.fatOffset(n), g.fatOffset(n) + usedFatBytes(plan));
    }
    const auto fsInfo = fsInfoSectors(where);
    for (const auto& [at, bytes] : fsInfo) {
        ranges.emplace_back(at, at + bytes.size());
    }
    // The joining loop at the end looks only at the next range, so it needs them ordered by their
    // start.
    std::sort(ranges.begin(), ranges.end());

    // The expected bytes and those read back need separate slots, since both are in use during a
    // comparison.
    auto* const want = reinterpret_cast<std::uint8_t*>(where.buffers.image->slot(1));
    std::byte* const back = where.buffers.image->slot(0);
    std::vector<std::uint8_t> entries;
    // Lays `bytes` (at `from` in the file system) over want[0, n) that stands for [at, at + n).
    auto overlay = [&](std::uint64_t at, std::size_t n, const std::uint8_t* bytes,
                       std::uint64_t from, std::uint64_t length) {
        // Copies only the part the two spans share, and nothing if they do not meet. With at 1000,
        // n 500, from 1200 and length 800, the shared part is [1200, 1500): 300 bytes go to want +
        // 200.
        const std::uint64_t lo = std::max(at, from), hi = std::min(at + n, from + length);
        if (lo < hi) {
            std::memcpy(want + (lo - at), bytes + (lo - from), hi - lo);
        }
    };
    auto compareRange = [&](std::uint64_t first, std::uint64_t end) -> Result<> {
        for (std::uint64_t at = first; at < end;) {
            const std::size_t n = std::min<std::uint64_t>(kChunkSize, end - at);
            for (std::size_t done = 0; done < n;) {
                // pread may return less than asked, so it is repeated until the piece is full. A
                // return of 0 means the file ended inside a range, which is an error too and would
                // otherwise loop forever.
                ssize_t got =
                    ::pread(where.fileSystem, want + done, n - done, static_cast<off_t>(at + done));
                if (got <= 0) {
                    return fail(ExitCode::writeError, "cannot read back the file system made for " +
                                                          device.path + ": " +
                                                          errnoText(got < 0 ? errno : EIO));
                }
                done += static_cast<std::size_t>(got);
            }
            // The overlays must follow the read above, which fills `want` with mkfs.fat's older
            // contents. From here on, `want` becomes what the drive should hold.
            overlay(at, n, plan.directories.data(), directoriesAt, plan.directories.size());
            for (std::uint32_t f = 0; f < g.fatCount; ++f) {
                // FAT entries are 4 bytes from the FAT's start, as are these offsets.
                const std::uint64_t fat = g.fatOffset(f);
                const std::uint64_t lo = std::max(at, fat);
                const std::uint64_t hi = std::min(at + n, fat + usedFatBytes(plan));
                if (lo < hi) {
                    // Only the entries that fall in this piece are produced, so the whole FAT is
                    // never in memory.
                    entries.assign(hi - lo, 0);
                    fatEntries(plan, static_cast<std::uint32_t>((lo - fat) / 4), entries);
                    overlay(at, n, entries.data(), lo, entries.size());
                }
            }
            for (const auto& [sector, bytes] : fsInfo) {
                overlay(at, n, bytes.data(), sector, bytes.size());
            }
            auto r = compareWritten(
                device, io, want, n, where.offset + at,
                [&](std::uint64_t diskAt) { return partNamed(plan, diskAt - where.offset); }, back);
            if (!r) {
                return r;
            }
            at += n;
        }
        return {};
    };
    // Overlapping and adjacent ranges are read as one.
    for (std::size_t i = 0; i < ranges.size();) {
        auto [first, end] = ranges[i];
        for (++i; i < ranges.size() && ranges[i].first <= end; ++i) {
            // A later range can end before the current one, so the larger end is kept: [0, 10),
            // [4, 6) and [10, 20) become [0, 20).
            end = std::max(end, ranges[i].second);
        }
        if (first < end) {
            if (auto r = compareRange(first, end); !r) {
                return r;
            }
        }
    }
    return {};
}

Result<> endOfPass(WindowsFiles& files) {
    auto next = files.nextFile();
    if (!next) {
        return std::unexpected(next.error());
    }
    // Reading the planned files does not show that the image has no more of them. Only an empty
    // answer to one further request does.
    if (*next) {
        return fail(ExitCode::writeError,
                    "the image sent a file it did not announce: " + (*next)->path);
    }
    return {};
}

}  // namespace

Result<> writeTree(const TreeTarget& where, WindowsFiles& files, const DeviceTarget& device, Io& io,
                   Progress& progress) {
    const FatPlan& plan = where.plan;
    const FatGeometry& g = plan.geometry;
    std::byte* const scratch = where.buffers.image->slot(1);
    if (auto r = writeBytes(device, io, plan.directories.data(), plan.directories.size(),
                            where.offset + g.clusterOffset(g.rootCluster), scratch);
        !r) {
        return r;
    }
    if (auto r = files.beginPass(windows::kCopy); !r) {
        return r;
    }
    // The files' clusters follow each other: one window moves over them, written when full.
    const std::uint32_t cb = g.clusterBytes();
    std::byte* const window = where.buffers.image->slot(0);
    // `windowAt` is the disk offset of window[0], and `fill` counts the bytes waiting in it. Both
    // copy loops flush as soon as `fill` reaches kChunkSize, so there is always room for at least
    // one byte and each round makes progress.
    std::uint64_t windowAt = where.offset + plan.filesOffset();
    std::size_t fill = 0;
    auto flush = [&]() -> Result<> {
        std::size_t padded = roundUp(fill, device.blockSize);
        std::memset(window + fill, 0, padded - fill);
        if (auto w = writeFull(io, device.fd.get(), window, padded, windowAt, device.blockSize);
            !w) {
            return deviceFailed("writing", device, windowAt, w.error());
        }
        windowAt += fill;
        fill = 0;
        // Asked after each flush, so a stop waits for at most one window's write. It also covers
        // the last flush: a stop there returns before the FATs are written.
        if (int sig = stopSignal()) {
            return stopped(sig, "while copying files to " + device.path);
        }
        return {};
    };
    for (const auto& file : plan.files) {
        if (auto r = nextIs(files, file); !r) {
            return r;
        }
        for (std::uint64_t left = file.size; left > 0;) {
            // A file may span windows, and a window may hold several files. With 1000 bytes of
            // room left, a file of 5000 puts 1000 in this window and 4000 in the next.
            std::size_t n = std::min<std::uint64_t>(left, kChunkSize - fill);
            if (auto r = files.readData(window + fill, n); !r) {
                return r;
            }
            fill += n;
            left -= n;
            // Only the files' own bytes count as progress, not the zeros after them.
            progress.advance(n);
            if (fill == kChunkSize) {
                if (auto r = flush(); !r) {
                    return r;
                }
            }
        }
        // Zeros up to the end of its last cluster: the next file starts on a cluster.
        for (std::uint64_t slack = roundUp(file.size, cb) - file.size; slack > 0;) {
            // A file of 5000 bytes with 4096-byte clusters gets 8192 - 5000 = 3192 zeros. An empty
            // file gets none and takes no cluster.
            std::size_t n = std::min<std::uint64_t>(slack, kChunkSize - fill);
            std::memset(window + fill, 0, n);
            fill += n;
            slack -= n;
            if (fill == kChunkSize) {
                if (auto r = flush(); !r) {
                    return r;
                }
            }
        }
    }
    // Comes before the last flush and the FATs, so a surplus file ends the job without either
    // being written.
    if (auto r = endOfPass(files); !r) {
        return r;
    }
    // Nothing is left when the files ended exactly on a full window, or when there were none.
    if (fill > 0) {
        if (auto r = flush(); !r) {
            return r;
        }
    }
    // Each copy of the FAT is generated anew from the plan, with the same contents.
    for (std::uint32_t n = 0; n < g.fatCount; ++n) {
        auto r = forFatPieces(plan,
                              [&](const std::uint8_t* bytes, std::size_t length, std::uint64_t at) {
                                  return writeBytes(device, io, bytes, length,
                                                    where.offset + g.fatOffset(n) + at, scratch);
                              });
        if (!r) {
            return r;
        }
    }
    for (const auto& [at, bytes] : fsInfoSectors(where)) {
        if (auto r = writeBytes(device, io, bytes.data(), bytes.size(), where.offset + at, scratch);
            !r) {
            return r;
        }
    }
    return {};
}

Result<> verifyDriveEnds(const DeviceTarget& device, Io& io, const FatPartition& part,
                         const GptTables& gpt, const BurnBuffers& buffers) {
    const std::uint64_t partStart = part.firstBlock * device.blockSize;
    const std::uint64_t partEnd = partStart + part.blockCount * device.blockSize;
    auto* const want = reinterpret_cast<std::uint8_t*>(buffers.image->slot(1));
    std::byte* const back = buffers.image->slot(0);
    auto named = [&](std::uint64_t at) -> std::string {
        // The tables are tested first because they lie within the areas otherwise expected to be
        // zero.
        if (at < gpt.head.size()) {
            return "the protective MBR and the partition table";
        }
        if (at >= gpt.tailOffset && at < gpt.tailOffset + gpt.tail.size()) {
            return "the partition table's backup";
        }
        return at < partStart ? "the zeros before the partition" : "the zeros after the partition";
    };
    // What the wipe zeroed outside the partition, with the tables laid over it where they lie.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (auto [first, end] : wipedRanges(device.size, device.blockSize)) {
        // Each wiped range gives the part before the partition and the part after it. One that
        // does not exist comes out with its start past its end, and the loop below skips it: [0, 4
        // MiB) with a partition from 1 to 100 MiB gives [0, 1 MiB) and an empty [100 MiB, 4 MiB).
        ranges.emplace_back(first, std::min(end, partStart));
        ranges.emplace_back(std::max(first, partEnd), end);
    }
    for (auto [first, end] : ranges) {
        for (std::uint64_t at = first; at < end;) {
            const std::size_t n = std::min<std::uint64_t>(kChunkSize, end - at);
            std::memset(want, 0, n);
            for (const auto& [bytes, from] :
                 {std::pair{&gpt.head, std::uint64_t{0}}, std::pair{&gpt.tail, gpt.tailOffset}}) {
                const std::uint64_t lo = std::max(at, from);
                const std::uint64_t hi = std::min(at + n, from + bytes->size());
                if (lo < hi) {
                    std::memcpy(want + (lo - at), bytes->data() + (lo - from), hi - lo);
                }
            }
            if (auto r = compareWritten(device, io, want, n, at, named, back); !r) {
                return r;
            }
            at += n;
        }
    }
    return {};
}

Result<> verifyTree(const TreeTarget& where, WindowsFiles& files, const DeviceTarget& device,
                    Io& io, Progress& progress) {
    const FatPlan& plan = where.plan;
    const FatGeometry& g = plan.geometry;
    // Must be finished before the files are compared, as it uses both slots of the image ring, one
    // of which receives the image's bytes below.
    if (auto r = verifyFileSystem(where, device, io); !r) {
        return r;
    }

    // The files' clusters, read ahead on a thread while the image's bytes arrive.
    const std::uint32_t cb = g.clusterBytes();
    const std::uint64_t start = where.offset + plan.filesOffset();
    // Whole clusters, so the zeros after each file are read back as well. `endCluster` is the
    // first cluster past the files.
    const std::uint64_t length = std::uint64_t{plan.endCluster - plan.firstFileCluster} * cb;
    std::vector<Extent> chunks;
    for (std::uint64_t off = 0; off < length; off += kChunkSize) {
        chunks.push_back({start + off, std::min<std::uint64_t>(kChunkSize, length - off)});
    }
    const std::string when = "while verifying " + device.path;
    // Declared before the ChunkReader so that it is destroyed after it: the reading thread uses
    // this source, and without a stop the reader's destructor waits for that thread.
    FileSource deviceBytes(io, device.fd.get());
    // Fills the separate readBack ring, so the read-ahead never touches the slot that receives the
    // image's bytes.
    ChunkReader disk({&deviceBytes, chunks, device.blockSize, "reading back " + device.path,
                      "the device ended early", when},
                     where.buffers.readBack);
    if (auto r = files.beginPass(windows::kVerify); !r) {
        return r;
    }
    // This position carries over from one walk to the next, because files do not end where chunks
    // do. The files and the zeros after them must be walked in disk order, without a gap.
    std::size_t chunk = 0;
    std::uint64_t pos = 0;  // within the current chunk
    std::byte* current = nullptr;
    // The image's bytes as they arrive, compared a piece at a time.
    std::byte* const sent = where.buffers.image->slot(1);
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    // Moves `n` bytes on, acquiring chunks as needed; calls `use(diskBytes, count)` per piece.
    auto walk = [&](std::uint64_t n, auto use) -> Result<> {
        while (n > 0) {
            if (!current) {
                // acquire returns a chunk that is already there without looking for a stop, so a
                // fast disk could otherwise keep the loop going after one.
                if (int sig = stopSignal()) {
                    return stopped(sig, when);
                }
                auto got = disk.acquire(chunk);
                if (!got) {
                    return std::unexpected(got.error());
                }
                current = *got;
            }
            // Ends a piece at the chunk's end: 1000 bytes before it, a walk of 5000 takes 1000
            // here and 4000 from the next chunk.
            std::uint64_t take = std::min(n, chunks[chunk].length - pos);
            if (auto r =
                    use(current + pos, static_cast<std::size_t>(take), chunks[chunk].offset + pos);
                !r) {
                return r;
            }
            pos += take;
            n -= take;
            if (pos == chunks[chunk].length) {
                // Only now may the buffer be refilled, as `use` has returned for its last byte.
                // The pointer is cleared so that the next round acquires a new chunk.
                disk.release(chunk++);
                current = nullptr;
                pos = 0;
            }
        }
        return {};
    };
    for (const auto& file : plan.files) {
        if (auto r = nextIs(files, file); !r) {
            return r;
        }
        // Bytes of this file compared so far, kept outside `compare` because it is called once per
        // chunk the file touches.
        std::uint64_t done = 0;
        auto compare = [&](const std::byte* back, std::size_t count, std::uint64_t) -> Result<> {
            for (std::size_t k = 0; k < count;) {
                std::size_t n = std::min(kPiece, count - k);
                if (auto r = files.readData(sent, n); !r) {
                    return r;
                }
                if (std::memcmp(back + k, sent, n) != 0) {
                    auto* diff = std::mismatch(sent, sent + n, back + k).first;
                    // Counted from the start of the file, unlike the other mismatches, which give
                    // an offset on the disk.
                    std::uint64_t at = done + k + static_cast<std::uint64_t>(diff - sent);
                    return fail(ExitCode::verifyMismatch,
                                "verification failed: " + device.path + " differs from " +
                                    file.path + " at byte " + std::to_string(at) + " of it",
                                {codes::verifyMismatchFile,
                                 {{"offset", std::to_string(at)},
                                  {"file", file.path},
                                  {"drive", device.path}}},
                                "verification failed at byte " + groupDigits(at) + " of " +
                                    file.path + ": " + device.path +
                                    " does not hold the image's files");
                }
                k += n;
                progress.advance(n);
            }
            done += count;
            return {};
        };
        if (auto r = walk(file.size, compare); !r) {
            return r;
        }
        // The zeros written after its last byte, up to the end of its last cluster.
        auto zeros = [&](const std::byte* back, std::size_t count, std::uint64_t at) -> Result<> {
            // Takes nothing from the image, which does not send these zeros. They are checked on
            // the drive alone.
            const std::byte* other =
                std::find_if(back, back + count, [](std::byte b) { return b != std::byte{0}; });
            if (other == back + count) {
                return {};
            }
            at += static_cast<std::uint64_t>(other - back);
            return fail(
                ExitCode::verifyMismatch,
                "verification failed: " + device.path + " differs from the zeros after " +
                    file.path + " at byte " + std::to_string(at),
                {codes::verifyMismatchZeros,
                 {{"offset", std::to_string(at)}, {"drive", device.path}, {"file", file.path}}},
                "verification failed at byte " + groupDigits(at) + ": " + device.path +
                    " does not hold the zeros after " + file.path + " as written");
        };
        if (auto r = walk(roundUp(file.size, cb) - file.size, zeros); !r) {
            return r;
        }
    }
    // Even when every planned file matched, a further one from the image fails the verification.
    return endOfPass(files);
}

}  // namespace helper
