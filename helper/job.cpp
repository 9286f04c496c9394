#include "job.h"

#include <cstdio>

#include "format.h"
#include "image.h"
#include "progress.h"
#include "writer.h"

namespace helper {
namespace {

void warn(const std::string& text) {
    if (!text.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

/// Shares of a burn's progress, in work units: a byte written or compared is one unit; the
/// flush counts as a hundredth of the image and the reformat as a fiftieth.
struct BurnShares {
    std::uint64_t format, write, flush, verify;

    BurnShares(std::uint64_t imageSize, bool reformat)
        : format(reformat ? imageSize / 50 + 1 : 0),
          write(imageSize),
          flush(imageSize / 100 + 1),
          verify(imageSize) {}
    std::uint64_t total() const { return format + write + flush + verify; }
};

/// Shares of a reformat's own steps, out of the weight it is given.
struct FormatShares {
    std::uint64_t wipe, mkfs, table;

    explicit FormatShares(std::uint64_t weight)
        : wipe(weight / 5), mkfs(weight * 7 / 10), table(weight - wipe - mkfs) {}
};

/// The opening both jobs share: the sysfs checks, the size check against `imageSize` (0 for a
/// plain format), releasing the disk's mounts, and the exclusive open.
struct OpenedDisk {
    DiskInfo info;
    DeviceTarget target;
};

Result<OpenedDisk> openTarget(const Command& cmd, const JobEnv& env, std::uint64_t imageSize) {
    auto disk = inspectDevice(cmd.device, env.paths);
    if (!disk) {
        return std::unexpected(disk.error());
    }
    if (auto fits = imageFits(imageSize, cmd.image, disk->sizeBytes, cmd.device); !fits) {
        return std::unexpected(fits.error());
    }
    auto mounts = mountsToRelease(*disk, env.paths);
    if (!mounts) {
        return std::unexpected(mounts.error());
    }
    if (auto released = releaseMounts(*disk, *mounts); !released) {
        return std::unexpected(released.error());
    }
    auto target = openDevice(*disk);
    if (!target) {
        return std::unexpected(target.error());
    }
    return OpenedDisk{std::move(*disk), std::move(*target)};
}

Result<> asFormatError(Result<> r) {
    if (!r && r.error().code != ExitCode::formatError) {
        r.error().code = ExitCode::formatError;
        r.error().message = "cannot format: " + r.error().message;
    }
    return r;
}

/// Wipes the disk, creates the FAT32 file system inside a 1 MiB-aligned partition, and writes
/// the partition table last. mkfs.fat opens the disk exclusively itself, so our descriptor is
/// closed around it and reopened (and re-checked) after.
Result<> formatDisk(OpenedDisk& disk, Io& io, Progress& progress, std::uint64_t weight) {
    const FormatShares shares(weight);
    DeviceTarget& target = disk.target;
    FatPartition part = fatPartition(target.size, target.blockSize);
    if (part.blockCount == 0) {
        return fail(ExitCode::formatError,
                    "cannot format " + target.path + ": the drive is too small for a partition");
    }
    if (auto r = wipeSignatures(target, io); !r) {
        return r;
    }
    if (auto r = asFormatError(flushDevice(target, io)); !r) {
        return r;
    }
    progress.advance(shares.wipe);
    target.fd.reset();
    if (auto r = makeFileSystem(target.path, part, target.blockSize); !r) {
        return r;
    }
    progress.advance(shares.mkfs);
    auto reopened = openDevice(disk.info);
    if (!reopened) {
        return asFormatError(std::unexpected(reopened.error()));
    }
    target = std::move(*reopened);
    if (FatPartition again = fatPartition(target.size, target.blockSize);
        again.firstBlock != part.firstBlock || again.blockCount != part.blockCount) {
        return fail(ExitCode::formatError,
                    "cannot format " + target.path + ": the drive changed while it was formatted");
    }
    if (auto r = writePartitionTable(target, part, io); !r) {
        return r;
    }
    if (auto r = asFormatError(flushDevice(target, io)); !r) {
        return r;
    }
    progress.advance(shares.table);
    return {};
}

Result<> burn(const Command& cmd, const JobEnv& env) {
    auto image = openImage(cmd.image, env.user);
    if (!image) {
        return std::unexpected(image.error());
    }
    auto disk = openTarget(cmd, env, image->size);
    if (!disk) {
        return std::unexpected(disk.error());
    }
    const BurnShares shares(image->size, cmd.reformat);
    Progress progress(env.progressFd, shares.total());
    progress.start();
    if (cmd.reformat) {
        if (auto r = formatDisk(*disk, *env.io, progress, shares.format); !r) {
            return r;
        }
    }
    if (auto r = writeImage(*image, disk->target, *env.io, progress); !r) {
        return r;
    }
    if (auto r = flushDevice(disk->target, *env.io); !r) {
        return r;
    }
    progress.advance(shares.flush);
    if (auto r = verifyImage(*image, disk->target, *env.io, progress); !r) {
        return r;
    }
    warn(rereadPartitions(disk->target));
    progress.finish();
    return {};
}

Result<> format(const Command& cmd, const JobEnv& env) {
    auto disk = openTarget(cmd, env, 0);
    if (!disk) {
        return std::unexpected(disk.error());
    }
    Progress silent(-1, 1);
    if (auto r = formatDisk(*disk, *env.io, silent, 1); !r) {
        return r;
    }
    warn(rereadPartitions(disk->target));
    return {};
}

}  // namespace

Result<> runJob(const Command& cmd, const JobEnv& env) {
    return cmd.kind == Command::Kind::burn ? burn(cmd, env) : format(cmd, env);
}

}  // namespace helper
