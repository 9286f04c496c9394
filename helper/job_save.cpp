// A drive saved as an image file: the drive checked as a burn's target is (but only for reading:
// it is never changed), read by root with O_DIRECT and hashed chunk by chunk, the bytes handed to
// a child with the user's rights that compresses them into the file, then the file decoded back
// by that child and compared with the hashes, and only then given its name.
#include <fcntl.h>

#include <algorithm>

#include "helper/job_impl.h"
#include "helper/source/encode.h"
#include "helper/source/save_file.h"
#include "helper/stop.h"
#include "helper/target/in_use.h"
#include "helper/target/inspect.h"
#include "helper/target/open.h"
#include "helper/target/users.h"
#include "helper/write/chunk_reader.h"

namespace helper {
namespace {

/// The extents of a save of `size` bytes, in order, in chunks of kChunkSize.
std::vector<Extent> saveOrder(std::uint64_t size) {
    std::vector<Extent> order;
    for (std::uint64_t off = 0; off < size; off += kChunkSize) {
        order.push_back({off, std::min<std::uint64_t>(kChunkSize, size - off)});
    }
    return order;
}

}  // namespace

Result<> Job::save() {
    if (!saveFormatOf(cmd_.output)) {
        return fail(ExitCode::badArguments,
                    "cannot save to " + cmd_.output +
                        ": its name must end in .img, .img.zst, .img.xz or .img.gz",
                    {codes::cannotSave,
                     {{"output", cmd_.output},
                      {"detail", "its name must end in .img, .img.zst, .img.xz or .img.gz"}}});
    }
    // The checks of a burn's target, for reading: a USB whole disk, no system place, no swap,
    // no holder or loop device, every unmounted member free to open exclusively.
    auto disk = inspectDevice(cmd_.device, env_.paths, true);
    if (!disk) {
        return std::unexpected(disk.error());
    }
    auto mounts = mountsToRelease(*disk, env_.paths, Protected{});
    if (!mounts) {
        return std::unexpected(mounts.error());
    }
    if (auto r = andThen(checkNoWritableMounts(*disk, env_.paths),
                         [&] { return checkNotInUse(*disk, *mounts, env_.paths); });
        !r) {
        return r;
    }
    // Opened exclusively; a read-only mount holds the disk, which is then opened shared while
    // each partition that is not mounted is held exclusively instead, so that nothing mounts
    // or claims it meanwhile.
    auto target = openDeviceForReading(*disk, mounts->empty());
    if (!target) {
        return std::unexpected(target.error());
    }
    std::vector<Fd> held;
    std::vector<int> helperOnly{target->fd.get()};
    if (!mounts->empty()) {
        for (std::size_t i = 1; i < disk->members.size(); ++i) {
            const bool mounted = std::any_of(mounts->begin(), mounts->end(), [&](const auto& m) {
                return m.source == disk->memberNames[i];
            });
            if (mounted) {
                continue;
            }
            Fd fd(::open(disk->memberNames[i].c_str(),
                         O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
            if (!fd) {
                return refuse(
                    disk->path,
                    disk->memberNames[i] + " is in use (mounted or held by another program)",
                    codes::partitionInUse, {{"member", disk->memberNames[i]}});
            }
            helperOnly.push_back(fd.get());
            held.push_back(std::move(fd));
        }
    }

    // The bytes to save: the whole drive, or up to the end of its last partition.
    std::uint64_t size = target->size;
    if (cmd_.usedOnly) {
        const std::size_t align = target->bufferAlignment();
        auto readDisk = [&](std::uint64_t offset,
                            std::size_t length) -> std::optional<std::vector<std::uint8_t>> {
            AlignedBuffer buf(roundUp(length, align), align);
            auto got = readFull(io_, target->fd.get(), buf.data(), buf.size(), offset);
            if (!got || *got < length) {
                return std::nullopt;
            }
            auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
            return std::vector<std::uint8_t>(p, p + length);
        };
        if (auto end = partitionsEnd(readDisk, target->size, target->blockSize)) {
            size = *end;
        }
    }

    // The file, made by the user's child, which says now whether it can be.
    auto file = SaveFile::start(cmd_.output, size, env_.user, helperOnly);
    if (!file) {
        return std::unexpected(file.error());
    }
    const std::string reading = "while reading " + target->path;
    Progress progress(env_.progressFd, 2 * size + 1);
    progress.showRate();
    progress.start();
    progress.phase("read");
    const std::vector<Extent> order = saveOrder(size);
    std::vector<ChunkHash> hashes;
    hashes.reserve(order.size());
    {
        FileSource source(io_, target->fd.get());
        ChunkReader reader({&source, order, target->blockSize, "reading " + target->path,
                            "the drive ended early", reading},
                           std::make_shared<Ring>());
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (int sig = stopSignal()) {
                return stopped(sig, reading);
            }
            auto data = reader.acquire(i);
            if (!data) {
                return std::unexpected(data.error());
            }
            const auto len = static_cast<std::size_t>(order[i].length);
            hashes.push_back(hashOf(*data, len));
            if (auto w = file->write(std::span(*data, len), reading); !w) {
                return w;
            }
            reader.release(i);
            progress.advance(len);
        }
    }
    if (auto written = file->finishWriting(reading); !written) {
        return std::unexpected(written.error());
    }

    // The file decoded back by the child, each chunk compared with the drive's.
    progress.phase("verify");
    const std::string verifying = "while verifying " + cmd_.output;
    std::vector<std::byte> back(kChunkSize);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Extent& e = order[i];
        auto got = file->readBack(back.data(), static_cast<std::size_t>(e.length), verifying);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got != e.length) {
            // The child says why its stream ended early.
            if (auto end = file->finishReadBack(verifying); !end) {
                return end;
            }
            return fail(ExitCode::verifyMismatch, "verification of " + cmd_.output +
                                                      " failed: it ends at byte " +
                                                      std::to_string(e.offset + *got));
        }
        if (hashOf(back.data(), *got) != hashes[i]) {
            const std::uint64_t last = e.offset + e.length - 1;
            return fail(
                ExitCode::verifyMismatch,
                "verification failed: " + cmd_.output + " differs from " + target->path +
                    " between bytes " + std::to_string(e.offset) + " and " + std::to_string(last),
                {codes::saveMismatchRange,
                 {{"from", std::to_string(e.offset)},
                  {"to", std::to_string(last)},
                  {"output", cmd_.output},
                  {"drive", target->path}}},
                "verification failed between bytes " + groupDigits(e.offset) + " and " +
                    groupDigits(last) + ": " + cmd_.output + " does not hold the bytes of " +
                    target->path + "; the drive was not changed, and nothing was saved");
        }
        progress.advance(e.length);
    }
    if (auto end = file->finishReadBack(verifying); !end) {
        return end;
    }
    // Still no file system mounted read-write (a remount while it was read).
    if (auto r = checkNoWritableMounts(*disk, env_.paths); !r) {
        r.error().message += " (it was mounted so while it was read)";
        return r;
    }
    if (auto r = file->commit("while renaming " + cmd_.output + " (it may have been saved)"); !r) {
        return r;
    }
    progress.finish();
    return {};
}

}  // namespace helper
