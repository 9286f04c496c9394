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

/// A refusal of the image's tree, naming the image.
std::unexpected<Failure> imageRefused(const ImageSource& image, Failure f) {
    if (f.code == ExitCode::badImage && !f.message.starts_with("cannot use image")) {
        // The sentence changes with the prefix: a code of its own no longer says it.
        if (!f.coded.code.empty()) {
            f.coded = {codes::imageUnusable, {{"image", image.path}, {"detail", f.message}}};
        }
        f.message = "cannot use image " + image.path + ": " + f.message;
    }
    return std::unexpected(std::move(f));
}

}  // namespace

Result<WindowsPlan> Job::planWindows(const ImageSource& image, WindowsFiles& files) {
    const ImageKind& kind = files.kind();
    // Every file must be one FAT32 can hold, install.wim (split) excepted; every path one
    // FAT can name.
    WindowsPlan wp;
    for (const TreeEntry& e : files.entries()) {
        wp.tree.push_back({e.path, e.directory, e.size});
        wp.fileBytes += e.directory ? 0 : e.size;
        if (e.size <= base::kFatMaxFileSize || e.directory) {
            continue;
        }
        if (e.path == kind.installPath && base::isSplittableInstall(e.path) && !wp.install) {
            wp.install = wp.tree.size() - 1;
            continue;
        }
        return fail(ExitCode::badImage,
                    "cannot use image " + image.path + ": " + e.path + " (" +
                        base::sizeText(e.size) +
                        ") is larger than a FAT32 file can be (4 GiB) and cannot be split");
    }
    // The names are planned once, before any change (with install.wim, whose parts only the
    // split tells, planned again after it); a stop is honoured while they are.
    std::vector<FatEntry> checked = wp.tree;
    if (wp.install) {
        checked[*wp.install].size = 0;  // it is checked once split
    }
    auto names = planFatTree(checked, cmd_.device);
    if (!names) {
        return imageRefused(image, names.error());
    }
    wp.names.emplace(std::move(*names));
    wp.label = fatLabel(kind.volumeName);
    return wp;
}

Result<> Job::splitInstall(const ImageSource& image, WindowsPlan& wp, WindowsFiles& files,
                           Progress& progress, const std::function<void(const char*)>& enter) {
    if (!wp.install) {
        return {};
    }
    enter("split");
    files.setStage(ExitCode::badImage, "while splitting " + wp.tree[*wp.install].path);
    std::uint64_t reported = 0;
    auto sizes = files.split([&](std::uint64_t done, std::uint64_t) {
        progress.advance(done - std::min(done, reported));
        reported = std::max(done, reported);
    });
    if (!sizes) {
        return std::unexpected(sizes.error());
    }
    const FatEntry wim = wp.tree[*wp.install];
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
    wp.tree.erase(wp.tree.begin() + static_cast<std::ptrdiff_t>(*wp.install));
    wp.tree.insert(wp.tree.begin() + static_cast<std::ptrdiff_t>(*wp.install), parts.begin(),
                   parts.end());
    auto names = planFatTree(wp.tree, cmd_.device);
    if (!names) {
        return imageRefused(image, names.error());
    }
    wp.names.emplace(std::move(*names));
    return {};
}

Result<> Job::prepareWindows(const ImageSource& image, const WindowsPlan& wp, const DiskInfo& disk,
                             const std::function<void(const char*)>& enter) {
    if (disk.blockSize == 0) {
        return refuse(disk.path, "the kernel does not say its logical block size",
                      codes::driveNoBlockSize);
    }
    WindowsDisk& w = windows_.emplace();
    w.blockSize = disk.blockSize;
    w.part = gptPartition(disk.sizeBytes, w.blockSize);
    if (w.part.blockCount < minimumFat32Blocks(w.blockSize)) {
        return refuse(
            disk.path,
            "it is too small for a FAT32 partition (" + base::sizeText(disk.sizeBytes) + ")",
            codes::tooSmallForFat32, {{"drive_bytes", std::to_string(disk.sizeBytes)}});
    }
    // mkfs.fat runs in memory: a stop while it runs leaves the drive as it was.
    enter("format");
    if (auto built = buildFileSystem(w.part, w.blockSize, wp.label, disk.path, *buffers_); !built) {
        return built;
    }
    std::vector<std::uint8_t> boot(w.blockSize);
    if (::pread(buffers_->memory.get(), boot.data(), boot.size(), 0) !=
        static_cast<ssize_t>(boot.size())) {
        return fail(ExitCode::formatError,
                    "cannot format " + disk.path + ": mkfs.fat wrote no boot sector");
    }
    auto geometry = readGeometry(boot);
    if (!geometry) {
        return fail(ExitCode::formatError, "cannot format " + disk.path +
                                               ": mkfs.fat's file system is " + geometry.error());
    }
    auto laid = layOutFat(*geometry, *wp.names, wp.label, std::time(nullptr), disk.path);
    if (!laid) {
        return imageRefused(image, laid.error());
    }
    w.plan.emplace(std::move(*laid));
    return {};
}

Result<> Job::writeWindows(const ImageKind& kind, WindowsFiles& files, std::uint64_t formatUnits,
                           Progress& progress, const std::function<void(const char*)>& enter) {
    DeviceTarget& target = disk_->target;
    Io& io = io_;
    const WindowsDisk& w = *windows_;
    const FatPartition& part = w.part;
    if (target.blockSize != w.blockSize) {  // openDevice checks it against sysfs's
        return fail(ExitCode::internalError,
                    "internal error: " + target.path + " changed its logical block size");
    }
    const int fs = buffers_->memory.get();
    const TreeTarget where{*w.plan, fs, part.firstBlock * target.blockSize, *burnBuffers_};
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
    progress.advance(formatUnits);

    enter("copy");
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
    enter("verify");
    files.setStage(ExitCode::writeError, "while verifying " + target.path);
    return andThen(verifyTree(where, files, target, io, progress),
                   [&] { return verifyTable(target, part, gpt); });
}

Result<> Job::burnWindows(const ImageSource& image, dev_t imageDevice, WindowsFiles& files) {
    auto wp = planWindows(image, files);
    if (!wp) {
        return std::unexpected(wp.error());
    }
    const WindowsShares shares(wp->fileBytes, wp->install ? 2 * wp->tree[*wp->install].size : 0);
    Progress progress(env_.progressFd, shares.total());
    auto phase = [&](const char* word) { progress.phase(word); };
    // What the disk gets, made before the first change: mkfs.fat's file system in memory, and
    // the plan of the tree on it, which refuses a drive too small for the files (however much
    // more than the image the files add up to) while its mounts are still in place.
    auto prepare = [&](const DiskInfo& disk) -> Result<> {
        progress.start();  // every check has passed
        if (auto r = splitInstall(image, *wp, files, progress, phase); !r) {
            return r;
        }
        return prepareWindows(image, *wp, disk, phase);
    };
    if (auto opened = openTarget(image.size, imageDevice, true, SizeKind::file, prepare); !opened) {
        return opened;
    }
    if (auto r = writeWindows(files.kind(), files, shares.format, progress, phase); !r) {
        return r;
    }
    files.end();
    warn(rereadPartitions(disk_->target));
    progress.finish();
    ejectIfAsked([&](const std::string& text) { progress.line(text); });
    return {};
}

Result<> Job::verifyTable(const DeviceTarget& target, const FatPartition& part,
                          const GptTables& gpt) {
    return verifyDriveEnds(target, io_, part, gpt, *burnBuffers_);
}

}  // namespace helper
