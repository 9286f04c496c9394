#include "helper/job.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>

#include "base/windows_image.h"

#include "helper/progress.h"
#include "helper/source/image.h"
#include "helper/source/windows_files.h"
#include "helper/stop.h"
#include "helper/target/eject.h"
#include "helper/target/fat_layout.h"
#include "helper/target/fat_names.h"
#include "helper/target/format.h"
#include "helper/target/in_use.h"
#include "helper/target/inspect.h"
#include "helper/target/mounts.h"
#include "helper/target/open.h"
#include "helper/target/partition_table.h"
#include "helper/target/users.h"
#include "helper/write/tree_writer.h"
#include "helper/write/verify.h"
#include "helper/write/writer.h"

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

/// Shares of a Windows write, in work units: a byte copied, split or compared is one unit; the
/// format counts as a fiftieth of the files.
struct WindowsShares {
    std::uint64_t split, format, copy, verify;

    WindowsShares(std::uint64_t fileBytes, std::uint64_t splitBytes)
        : split(splitBytes), format(fileBytes / 50 + 1), copy(fileBytes), verify(fileBytes) {}
    std::uint64_t total() const { return split + format + copy + verify; }
};

/// Shares of a reformat's own steps, out of the weight it is given.
struct FormatShares {
    std::uint64_t wipe, mkfs, table;

    explicit FormatShares(std::uint64_t weight)
        : wipe(weight / 5), mkfs(weight * 7 / 10), table(weight - wipe - mkfs) {}
};

struct OpenedDisk {
    DiskInfo info;
    DeviceTarget target;
};

/// `first`, then `second` if it succeeded (g++ 12's std::expected has no and_then).
template <typename F>
Result<> andThen(Result<> first, F second) {
    return first ? second() : first;
}

Result<> asFormatError(Result<> r) {
    if (!r && r.error().code != ExitCode::formatError && r.error().code != ExitCode::interrupted &&
        r.error().code != ExitCode::internalError) {
        r.error().code = ExitCode::formatError;
        r.error().message = "cannot format: " + r.error().message;
    }
    return r;
}

/// The job's Io, noting whether anything was ever written.
class TrackingIo : public Io {
  public:
    explicit TrackingIo(Io& inner) : inner_(inner) {}
    ssize_t pread(int fd, void* buf, std::size_t len, off_t offset) override {
        return inner_.pread(fd, buf, len, offset);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t offset) override {
        ssize_t n = inner_.pwrite(fd, buf, len, offset);
        wrote_ = true;  // even a failed write may have changed part of a block
        return n;
    }
    int fdatasync(int fd) override { return inner_.fdatasync(fd); }
    bool wrote() const { return wrote_; }

  private:
    Io& inner_;
    bool wrote_ = false;
};

/// One job; remembers how far it got with the drive, for the failure's message.
class Job {
  public:
    Job(const Command& cmd, const JobEnv& env) : cmd_(cmd), env_(env), io_(*env.io) {}

    Result<> run() {
        Result<> r;
        try {
            r = cmd_.kind == Command::Kind::burn ? burn() : format();
        } catch (const std::exception& e) {
            r = fail(ExitCode::internalError,
                     "internal error while working on " + cmd_.device + ": " + e.what());
        }
        if (!r && r.error().code == ExitCode::interrupted && image_ && image_->fd) {
            // Its file system may have stalled: closing it could wait for ever.
            leaveBehind(image_->fd.release());
        }
        if (!r) {
            if (r.error().code == ExitCode::interrupted && io_.wrote()) {
                wipeAfterStop(r.error());
            }
            r.error().drive = io_.wrote() ? drive_ : DriveState::untouched;
        }
        return r;
    }

  private:
    /// A stopped job's drive must not look like it holds anything: whatever phase it was
    /// stopped in (the verification too), its first and last MiB are zeroed again.
    void wipeAfterStop(Failure& failure) {
        if (!disk_ || !buffers_ || !disk_->target.fd) {
            return;
        }
        auto wiped = andThen(wipeEnds(disk_->target, io_, &*buffers_),
                             [&] { return flushDevice(disk_->target, io_); });
        if (wiped) {
            drive_ = DriveState::wiped;
        } else {
            failure.message += "; wiping its ends afterwards failed: " + wiped.error().message;
        }
    }

    /// Every check of the target: the sysfs checks, the size against `imageSize` (0 for a plain
    /// format), the disk's mounts, users and other users of its file systems. The disk, and the
    /// mounts the first change releases.
    Result<std::pair<DiskInfo, std::vector<MountEntry>>> checkTarget(
        std::uint64_t imageSize, std::optional<dev_t> imageDevice, SizeKind sizeKind) {
        auto disk = inspectDevice(cmd_.device, env_.paths);
        if (!disk) {
            return std::unexpected(disk.error());
        }
        if (auto fits = imageFits(imageSize, cmd_.image, disk->sizeBytes, cmd_.device, sizeKind);
            !fits) {
            return std::unexpected(fits.error());
        }
        Protected guard;
        guard.imageDevice = imageDevice;
        auto mounts = mountsToRelease(*disk, env_.paths, guard);
        if (!mounts) {
            return std::unexpected(mounts.error());
        }
        if (auto free = checkNotInUse(*disk, *mounts, env_.paths); !free) {
            return std::unexpected(free.error());
        }
        if (auto unused = checkNoUsers(*disk, *mounts, env_.paths.proc); !unused) {
            return std::unexpected(unused.error());
        }
        return std::pair{std::move(*disk), std::move(*mounts)};
    }

    /// The opening every job shares: every check (checkTarget), the memory the job works in,
    /// `beforeChanges` (work that changes nothing on the drive, such as splitting install.wim;
    /// as it may take minutes, the checks are made again after it), then the first change,
    /// releasing the disk's mounts, then the exclusive open.
    Result<> openTarget(std::uint64_t imageSize, std::optional<dev_t> imageDevice, bool fileSystem,
                        SizeKind sizeKind = SizeKind::file,
                        const std::function<Result<>()>& beforeChanges = {}) {
        auto checked = checkTarget(imageSize, imageDevice, sizeKind);
        if (!checked) {
            return std::unexpected(checked.error());
        }
        // Running out of memory from here on must still mean nothing was written.
        auto buffers = formatBuffers(fileSystem);
        if (!buffers) {
            return std::unexpected(buffers.error());
        }
        buffers_.emplace(std::move(*buffers));
        if (cmd_.kind == Command::Kind::burn) {
            burnBuffers_.emplace();
        }
        if (beforeChanges) {
            if (auto r = beforeChanges(); !r) {
                return r;
            }
            checked = checkTarget(imageSize, imageDevice, sizeKind);
            if (!checked) {
                return std::unexpected(checked.error());
            }
        }
        auto& [disk, mounts] = *checked;
        if (int sig = stopSignal()) {
            return stopped(sig, "before anything was changed");
        }
        if (auto released = releaseMounts(disk, mounts, env_.paths); !released) {
            return std::unexpected(released.error());
        }
        auto target = openDevice(disk);
        if (!target) {
            return std::unexpected(target.error());
        }
        disk_.emplace(OpenedDisk{std::move(disk), std::move(*target)});
        return {};
    }

    /// Wipes the disk, creates the FAT32 file system inside a 1 MiB-aligned partition, and
    /// writes the partition table last, all through the descriptor held since the open. With
    /// `phases`, each step prints its own PHASE line (a plain format).
    Result<> formatDisk(Progress& progress, std::uint64_t weight, bool phases) {
        const FormatShares shares(weight);
        DeviceTarget& target = disk_->target;
        const std::string when = "while formatting " + target.path;
        Io& io = io_;
        FatPartition part = fatPartition(target.size, target.blockSize);
        if (part.blockCount == 0) {
            return fail(ExitCode::formatError, "cannot format " + target.path +
                                                   ": the drive is too small for a partition");
        }
        auto enter = [&](const char* phase) {
            if (phases) {
                progress.phase(phase);
            }
        };
        drive_ = DriveState::formatting;
        // Wipe, file system (checked to be still on the same disk), partition table, each
        // flushed; a stop is honoured between them (and inside mkfs.fat's run and the copy).
        enter("wipe");
        if (auto r =
                andThen(wipeEnds(target, io, &*buffers_), [&] { return flushDevice(target, io); });
            !r) {
            return asFormatError(r);
        }
        progress.advance(shares.wipe);
        if (int sig = stopSignal()) {
            return stopped(sig, when);
        }
        enter("filesystem");
        if (auto r = andThen(makeFileSystem(target, part, io, &*buffers_),
                             [&] { return checkSameDisk(disk_->info, target); });
            !r) {
            return asFormatError(r);
        }
        progress.advance(shares.mkfs);
        if (int sig = stopSignal()) {
            return stopped(sig, when);
        }
        enter("table");
        if (auto r = andThen(writePartitionTable(target, part, io),
                             [&] { return flushDevice(target, io); });
            !r) {
            return asFormatError(r);
        }
        progress.advance(shares.table);
        return {};
    }

    /// With --eject, after a job that succeeded: detaches the disk and says how that went.
    void ejectIfAsked(Progress& progress) {
        if (!cmd_.eject) {
            return;
        }
        progress.phase("eject");
        auto ejected = ejectDisk(disk_->info, disk_->target, env_.paths);
        if (!ejected) {
            warn("cannot eject " + cmd_.device + ": " + ejected.error());
        }
        progress.line(ejected ? "EJECT:done" : "EJECT:failed " + ejected.error());
    }

    Result<> burn() {
        // A counting pass stops once the image decodes past what the drive holds (its checks
        // and their errors come later, in their order).
        auto early = inspectDevice(cmd_.device, env_.paths);
        const std::uint64_t countLimit = early ? early->sizeBytes : UINT64_MAX;
        dev_t imageDevice = 0;
        auto source = openImage(cmd_.image, env_.user, &imageDevice, countLimit);
        if (!source) {
            return std::unexpected(source.error());
        }
        image_.emplace(std::move(*source));
        ImageSource* image = &*image_;
        if (!image->compressed() && !cmd_.raw) {
            // The image is told apart by a child with the user's rights: root never parses it.
            auto files = WindowsFiles::start(*image, env_.user);
            if (!files) {
                return std::unexpected(files.error());
            }
            if (files->kind().windows) {
                return burnWindows(*image, imageDevice, *files);
            }
        }
        // A compressed image's size: read from its headers, or counted (the "check" phase, the
        // first tenth of the bar), before anything changes.
        Progress progress(env_.progressFd, 1);
        if (auto sized = readImageSize(*image,
                                       [&](std::uint64_t read, std::uint64_t of) {
                                           if (!image->needsCount || of == 0) {
                                               return;
                                           }
                                           if (read == 0) {
                                               progress.start();
                                               progress.phase("check");
                                               progress.rebase(of * 10);
                                           }
                                           progress.advance(read - counted_);
                                           counted_ = read;
                                       });
            !sized) {
            return sized;
        }
        const SizeKind sizeKind = !image->compressed()      ? SizeKind::file
                                  : image->sizeIsLowerBound ? SizeKind::decodedAtLeast
                                                            : SizeKind::decoded;
        if (auto opened = openTarget(image->size, imageDevice, cmd_.reformat, sizeKind); !opened) {
            return opened;
        }
        DeviceTarget& target = disk_->target;
        Io& io = io_;
        const BurnShares shares(image->size, cmd_.reformat);
        progress.rebase(shares.total());
        progress.start();
        if (cmd_.reformat) {
            progress.phase("format");
            if (auto r = formatDisk(progress, shares.format, false); !r) {
                return r;
            }
        }
        progress.phase("write");
        if (int sig = stopSignal()) {
            return stopped(sig, "before writing " + target.path);
        }
        drive_ = DriveState::wiped;
        if (auto r = wipeEnds(target, io, &*buffers_); !r) {
            return r;
        }
        Written written;
        if (auto r = writeImage(*image, target, io, progress, written, &*burnBuffers_); !r) {
            return r;
        }
        progress.phase("flush");
        if (auto r = flushDevice(target, io); !r) {
            return r;
        }
        if (int sig = stopSignal()) {
            return stopped(sig, "while flushing " + target.path);
        }
        drive_ = DriveState::unverified;
        progress.advance(shares.flush);
        progress.phase("verify");
        if (auto r = verifyImage(*image, target, io, progress, written, &*burnBuffers_); !r) {
            return r;
        }
        warn(rereadPartitions(target));
        progress.finish();
        ejectIfAsked(progress);
        return {};
    }

    /// A Windows installer: its files onto a new FAT32 partition in a GPT (see runJob).
    Result<> burnWindows(const ImageSource& image, dev_t imageDevice, WindowsFiles& files) {
        const ImageKind& kind = files.kind();
        auto imageRefused = [&](Failure f) {
            if (f.code == ExitCode::badImage && !f.message.starts_with("cannot use image")) {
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
        std::vector<FatEntry> checked = tree;
        if (install) {
            checked[*install].size = 0;  // it is checked once split
        }
        if (auto ok = checkFatTree(checked); !ok) {
            return imageRefused(ok.error());
        }

        const WindowsShares shares(fileBytes, install ? 2 * tree[*install].size : 0);
        Progress progress(env_.progressFd, shares.total());
        auto split = [&]() -> Result<> {
            progress.start();  // every check has passed
            if (!install) {
                return {};
            }
            progress.phase("split");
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
                                    std::to_string(i + 1) + " is " + base::sizeText((*sizes)[i]) +
                                    ")");
                }
                parts.push_back({windows::partPath(wim.path, i), false, (*sizes)[i]});
            }
            tree.erase(tree.begin() + static_cast<std::ptrdiff_t>(*install));
            tree.insert(tree.begin() + static_cast<std::ptrdiff_t>(*install), parts.begin(),
                        parts.end());
            if (auto ok = checkFatTree(tree); !ok) {
                return imageRefused(ok.error());
            }
            return {};
        };
        if (auto opened = openTarget(image.size, imageDevice, true, SizeKind::file, split);
            !opened) {
            return opened;
        }
        DeviceTarget& target = disk_->target;
        Io& io = io_;

        // The file system is made in memory and the tree planned on it before the first write.
        FatPartition part = gptPartition(target.size, target.blockSize);
        if (part.blockCount < minimumFat32Blocks(target.blockSize)) {
            return refuse(target.path, "it is too small for a FAT32 partition (" +
                                           base::sizeText(target.size) + ")");
        }
        const std::string label = fatLabel(kind.volumeName);
        if (auto built = buildFileSystem(part, target.blockSize, label, target.path, *buffers_);
            !built) {
            return built;
        }
        const int fs = buffers_->memory.get();
        std::vector<std::uint8_t> boot(target.blockSize);
        if (::pread(fs, boot.data(), boot.size(), 0) != static_cast<ssize_t>(boot.size())) {
            return fail(ExitCode::formatError,
                        "cannot format " + target.path + ": mkfs.fat wrote no boot sector");
        }
        auto geometry = readGeometry(boot);
        if (!geometry) {
            return fail(
                ExitCode::formatError,
                "cannot format " + target.path + ": mkfs.fat's file system is " + geometry.error());
        }
        auto plan = planFat(*geometry, tree, label, std::time(nullptr), target.path);
        if (!plan) {
            return imageRefused(plan.error());
        }
        const TreeTarget where{*plan, fs, part.firstBlock * target.blockSize, *burnBuffers_};
        if (int sig = stopSignal()) {
            return stopped(sig, "before writing " + target.path);
        }

        progress.phase("format");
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
        if (auto r = andThen(writeGpt(target, gpt, io), [&] { return flushDevice(target, io); });
            !r) {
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
                             [&] { return verifyTable(target, gpt); });
            !r) {
            return r;
        }
        files.end();
        warn(rereadPartitions(target));
        progress.finish();
        ejectIfAsked(progress);
        return {};
    }

    /// Reads the GPT's both ends back and compares them with what was written.
    Result<> verifyTable(const DeviceTarget& target, const GptTables& gpt) {
        for (auto [bytes, offset] :
             {std::pair{&gpt.head, std::uint64_t{0}}, std::pair{&gpt.tail, gpt.tailOffset}}) {
            std::byte* buf = burnBuffers_->image->slot(0);  // not in use once the files are written
            auto got = readFull(io_, target.fd.get(), buf, bytes->size(), offset);
            if (!got || *got != bytes->size()) {
                return fail(ExitCode::writeError,
                            "reading back the partition table of " + target.path +
                                " failed: " + errnoText(got ? EIO : got.error()));
            }
            if (std::memcmp(buf, bytes->data(), bytes->size()) != 0) {
                return fail(ExitCode::verifyMismatch,
                            "verification failed: the partition table of " + target.path +
                                " reads back differently");
            }
        }
        return {};
    }

    Result<> format() {
        if (auto opened = openTarget(0, std::nullopt, true); !opened) {
            return opened;
        }
        Progress progress(env_.progressFd, 100);
        progress.start();
        if (auto r = formatDisk(progress, 100, true); !r) {
            return r;
        }
        warn(rereadPartitions(disk_->target));
        progress.finish();
        ejectIfAsked(progress);
        return {};
    }

    const Command& cmd_;
    const JobEnv& env_;
    TrackingIo io_;
    DriveState drive_ = DriveState::untouched;
    std::uint64_t counted_ = 0;  ///< compressed bytes the counting pass has read
    std::optional<ImageSource> image_;
    std::optional<OpenedDisk> disk_;
    std::optional<FormatBuffers> buffers_;
    std::optional<BurnBuffers> burnBuffers_;
};

}  // namespace

Result<> runJob(const Command& cmd, const JobEnv& env) {
    return Job(cmd, env).run();
}

}  // namespace helper
