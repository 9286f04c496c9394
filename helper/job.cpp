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

/// Everything short of opening the disk: the sysfs checks, the size check against `imageSize`
/// (0 for a plain format), and releasing the disk's mounts.
Result<DiskInfo> prepareDisk(const Command& cmd, const JobEnv& env, std::uint64_t imageSize) {
    auto disk = inspectDevice(cmd.device, env.paths);
    if (!disk) {
        return disk;
    }
    auto refuseSize = [&](std::uint64_t deviceBytes) {
        return fail(ExitCode::refusedTarget, "refusing " + cmd.device + ": image " + cmd.image +
                                                 " is " + std::to_string(imageSize) +
                                                 " bytes but the drive holds only " +
                                                 std::to_string(deviceBytes) + " bytes");
    };
    if (imageSize > disk->sizeBytes) {
        return refuseSize(disk->sizeBytes);
    }
    auto mounts = mountsToRelease(*disk, env.paths);
    if (!mounts) {
        return std::unexpected(mounts.error());
    }
    if (auto released = releaseMounts(*disk, *mounts); !released) {
        return std::unexpected(released.error());
    }
    return disk;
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
Result<> formatDisk(const DiskInfo& disk, Fd& deviceFd, DeviceTarget& target, Io& io,
                    Progress& progress, std::uint64_t weight) {
    FatPartition part = fatPartition(target.size, target.blockSize);
    if (part.blockCount == 0) {
        return fail(ExitCode::formatError,
                    "cannot format " + disk.path + ": the drive is too small for a partition");
    }
    if (auto r = wipeSignatures(target, io); !r) {
        return r;
    }
    if (auto r = asFormatError(flushDevice(target, io)); !r) {
        return r;
    }
    progress.advance(weight / 5);
    deviceFd.reset();
    target.fd = -1;
    if (auto r = makeFileSystem(disk.path, part, target.blockSize); !r) {
        return r;
    }
    progress.advance(weight * 7 / 10);
    auto reopened = openDevice(disk, target);
    if (!reopened) {
        return asFormatError(std::unexpected(reopened.error()));
    }
    deviceFd = std::move(*reopened);
    if (FatPartition again = fatPartition(target.size, target.blockSize);
        again.firstBlock != part.firstBlock || again.blockCount != part.blockCount) {
        return fail(ExitCode::formatError,
                    "cannot format " + disk.path + ": the drive changed while it was formatted");
    }
    if (auto r = writePartitionTable(target, part, io); !r) {
        return r;
    }
    if (auto r = asFormatError(flushDevice(target, io)); !r) {
        return r;
    }
    progress.advance(weight - weight / 5 - weight * 7 / 10);
    return {};
}

Result<> burn(const Command& cmd, const JobEnv& env) {
    ImageSource image;
    auto imageFd = openImage(cmd.image, env.user, image);
    if (!imageFd) {
        return std::unexpected(imageFd.error());
    }
    auto disk = prepareDisk(cmd, env, image.size);
    if (!disk) {
        return std::unexpected(disk.error());
    }
    DeviceTarget target;
    auto deviceFd = openDevice(*disk, target);
    if (!deviceFd) {
        return std::unexpected(deviceFd.error());
    }
    if (image.size > target.size) {
        return fail(ExitCode::refusedTarget, "refusing " + cmd.device + ": image " + cmd.image +
                                                 " is " + std::to_string(image.size) +
                                                 " bytes but the drive holds only " +
                                                 std::to_string(target.size) + " bytes");
    }

    // Work units: bytes written and bytes verified, plus a share for the flush and the format.
    const std::uint64_t flushWeight = image.size / 100 + 1;
    const std::uint64_t formatWeight = cmd.reformat ? image.size / 50 + 1 : 0;
    Progress progress(env.progressFd, formatWeight + image.size + flushWeight + image.size);
    progress.start();
    if (cmd.reformat) {
        if (auto r = formatDisk(*disk, *deviceFd, target, *env.io, progress, formatWeight); !r) {
            return r;
        }
    }
    if (auto r = writeImage(image, target, *env.io, progress); !r) {
        return r;
    }
    if (auto r = flushDevice(target, *env.io); !r) {
        return r;
    }
    progress.advance(flushWeight);
    if (auto r = verifyImage(image, target, *env.io, progress); !r) {
        return r;
    }
    warn(rereadPartitions(target));
    progress.finish();
    return {};
}

Result<> format(const Command& cmd, const JobEnv& env) {
    auto disk = prepareDisk(cmd, env, 0);
    if (!disk) {
        return std::unexpected(disk.error());
    }
    DeviceTarget target;
    auto deviceFd = openDevice(*disk, target);
    if (!deviceFd) {
        return std::unexpected(deviceFd.error());
    }
    Progress silent(-1, 1);
    if (auto r = formatDisk(*disk, *deviceFd, target, *env.io, silent, 1); !r) {
        return r;
    }
    warn(rereadPartitions(target));
    return {};
}

}  // namespace

Result<> runJob(const Command& cmd, const JobEnv& env) {
    return cmd.kind == Command::Kind::burn ? burn(cmd, env) : format(cmd, env);
}

}  // namespace helper
