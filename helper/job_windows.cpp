// A Windows installer written as its files: the Job's part for it (job_impl.h).
#include <sys/random.h>

#include <array>
#include <cstring>
#include <ctime>

#include "base/windows_image.h"
#include "helper/job_impl.h"
#include "helper/stop.h"
#include "helper/target/fat_layout.h"
#include "helper/target/fat_names.h"
#include "helper/target/open.h"
#include "helper/write/tree_writer.h"

namespace helper {
namespace {

/// Shares of a Windows write, in work units: a byte copied, split or compared is one unit; the
/// format counts as a fiftieth of the files.
struct WindowsShares {
    std::uint64_t split, format, copy, verify;

    WindowsShares(std::uint64_t fileBytes, std::uint64_t splitBytes)
        : split(splitBytes), format(fileBytes / 50 + 1), copy(fileBytes), verify(fileBytes) {}
    std::uint64_t total() const { return split + format + copy + verify; }
};

}  // namespace

Result<> Job::burnWindows(const ImageSource& image, dev_t imageDevice, WindowsFiles& files) {
    const ImageKind& kind = files.kind();
    auto imageRefused = [&](Failure f) {
        if (f.code == ExitCode::badImage && !f.message.starts_with("cannot use image")) {
            if (!f.coded.code.empty()) {
                f.coded = {codes::imageUnusable, {{"image", image.path}, {"detail", f.message}}};
            }
            f.message = "cannot use image " + image.path + ": " + f.message;
        }
        return std::unexpected(std::move(f));
    };
    // Every file must be one FAT32 can hold, install.wim (split) excepted; every path one
    // FAT can name.
    std::vector<FatEntry> tree;
    std::uint64_t fileBytes = 0;
    std::optional<std::size_t> install;
    for (const TreeEntry& e : files.entries()) {
        tree.push_back({e.path, e.directory, e.size});
        fileBytes += e.directory ? 0 : e.size;
        if (e.size <= base::kFatMaxFileSize || e.directory) {
            continue;
        }
        if (e.path == kind.installPath && base::isSplittableInstall(e.path) && !install) {
            install = tree.size() - 1;
            continue;
        }
        return fail(ExitCode::badImage,
                    "cannot use image " + image.path + ": " + e.path + " (" +
                        base::sizeText(e.size) +
                        ") is larger than a FAT32 file can be (4 GiB) and cannot be split");
    }
    // The names are planned once, before any change (with install.wim, whose parts only the
    // split tells, planned again after it); a stop is honoured while they are.
    std::vector<FatEntry> checked = tree;
    if (install) {
        checked[*install].size = 0;  // it is checked once split
    }
    auto names = planFatTree(checked, cmd_.device);
    if (!names) {
        return imageRefused(names.error());
    }

    const WindowsShares shares(fileBytes, install ? 2 * tree[*install].size : 0);
    Progress progress(env_.progressFd, shares.total());
    const std::string label = fatLabel(kind.volumeName);
    // What the disk gets, made before the first change: mkfs.fat's file system in memory, and
    // the plan of the tree on it, which refuses a drive too small for the files (however much
    // more than the image the files add up to) while its mounts are still in place.
    FatPartition part{};
    std::uint32_t blockSize = 0;
    std::optional<FatPlan> plan;
    auto split = [&]() -> Result<> {
        progress.start();  // every check has passed
        if (!install) {
            return {};
        }
        progress.phase("split");
        files.setStage(ExitCode::badImage, "while splitting " + tree[*install].path);
        std::uint64_t reported = 0;
        auto sizes = files.split([&](std::uint64_t done, std::uint64_t) {
            progress.advance(done - std::min(done, reported));
            reported = std::max(done, reported);
        });
        if (!sizes) {
            return std::unexpected(sizes.error());
        }
        const FatEntry wim = tree[*install];
        std::vector<FatEntry> parts;
        for (std::size_t i = 0; i < sizes->size(); ++i) {
            if ((*sizes)[i] > base::kFatMaxFileSize) {
                return fail(ExitCode::badImage,
                            "cannot use image " + image.path + ": " + wim.path +
                                " cannot be split into parts FAT32 can hold (part " +
                                std::to_string(i + 1) + " is " + base::sizeText((*sizes)[i]) + ")");
            }
            parts.push_back({windows::partPath(wim.path, i), false, (*sizes)[i]});
        }
        tree.erase(tree.begin() + static_cast<std::ptrdiff_t>(*install));
        tree.insert(tree.begin() + static_cast<std::ptrdiff_t>(*install), parts.begin(),
                    parts.end());
        names = planFatTree(tree, cmd_.device);
        if (!names) {
            return imageRefused(names.error());
        }
        return {};
    };
    auto prepare = [&](const DiskInfo& disk) -> Result<> {
        if (auto r = split(); !r) {
            return r;
        }
        if (disk.blockSize == 0) {
            return refuse(disk.path, "the kernel does not say its logical block size",
                          codes::driveNoBlockSize);
        }
        blockSize = disk.blockSize;
        part = gptPartition(disk.sizeBytes, blockSize);
        if (part.blockCount < minimumFat32Blocks(blockSize)) {
            return refuse(
                disk.path,
                "it is too small for a FAT32 partition (" + base::sizeText(disk.sizeBytes) + ")",
                codes::tooSmallForFat32, {{"drive_bytes", std::to_string(disk.sizeBytes)}});
        }
        // mkfs.fat runs in memory: a stop while it runs leaves the drive as it was.
        progress.phase("format");
        if (auto built = buildFileSystem(part, blockSize, label, disk.path, *buffers_); !built) {
            return built;
        }
        std::vector<std::uint8_t> boot(blockSize);
        if (::pread(buffers_->memory.get(), boot.data(), boot.size(), 0) !=
            static_cast<ssize_t>(boot.size())) {
            return fail(ExitCode::formatError,
                        "cannot format " + disk.path + ": mkfs.fat wrote no boot sector");
        }
        auto geometry = readGeometry(boot);
        if (!geometry) {
            return fail(
                ExitCode::formatError,
                "cannot format " + disk.path + ": mkfs.fat's file system is " + geometry.error());
        }
        auto laid = layOutFat(*geometry, *names, label, std::time(nullptr), disk.path);
        if (!laid) {
            return imageRefused(laid.error());
        }
        plan.emplace(std::move(*laid));
        return {};
    };
    if (auto opened = openTarget(image.size, imageDevice, true, SizeKind::file, prepare); !opened) {
        return opened;
    }
    DeviceTarget& target = disk_->target;
    Io& io = io_;
    if (target.blockSize != blockSize) {  // openDevice checks it against sysfs's
        return fail(ExitCode::internalError,
                    "internal error: " + target.path + " changed its logical block size");
    }
    const int fs = buffers_->memory.get();
    const TreeTarget where{*plan, fs, part.firstBlock * target.blockSize, *burnBuffers_};
    if (int sig = stopSignal()) {
        return stopped(sig, "while formatting " + target.path);
    }

    drive_ = DriveState::formatting;
    if (auto r = andThen(wipeEnds(target, io, &*buffers_),
                         [&] { return copyFileSystem(target, part, io, *buffers_); });
        !r) {
        return asFormatError(r);
    }
    if (auto r = checkSameDisk(disk_->info, target); !r) {
        return r;
    }
    progress.advance(shares.format);

    progress.phase("copy");
    drive_ = DriveState::wiped;
    files.setStage(ExitCode::writeError, "while copying files to " + target.path);
    if (auto r = andThen(writeTree(where, files, target, io, progress),
                         [&] { return flushDevice(target, io); });
        !r) {
        return r;
    }
    // The table last: a drive left part-way never shows a partition over half its files.
    std::array<std::uint8_t, 32> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        random.fill(0x56);  // GUIDs only need to differ from other disks'; rarely reached
        random[0] = static_cast<std::uint8_t>(std::time(nullptr));
    }
    const GptTables gpt =
        buildGpt(part, target.size, target.blockSize, toUtf16(kind.volumeName), random);
    if (auto r = andThen(writeGpt(target, gpt, io), [&] { return flushDevice(target, io); }); !r) {
        return r;
    }
    if (int sig = stopSignal()) {
        return stopped(sig, "while copying files to " + target.path);
    }
    drive_ = DriveState::unverified;

    // A stop from here on zeroes the drive's ends again (run()): no table is left.
    progress.phase("verify");
    files.setStage(ExitCode::writeError, "while verifying " + target.path);
    if (auto r = andThen(verifyTree(where, files, target, io, progress),
                         [&] { return verifyTable(target, part, gpt); });
        !r) {
        return r;
    }
    files.end();
    warn(rereadPartitions(target));
    progress.finish();
    ejectIfAsked([&](const std::string& text) { progress.line(text); });
    return {};
}

Result<> Job::verifyTable(const DeviceTarget& target, const FatPartition& part,
                          const GptTables& gpt) {
    return verifyDriveEnds(target, io_, part, gpt, *burnBuffers_);
}

}  // namespace helper
