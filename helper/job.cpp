/*
 * Carries out one command on a drive: it checks the target, allocates buffers, unmounts and opens
 * the disk, then writes, flushes and verifies, or formats. Everything that can be refused or run
 * out beforehand is dealt with before the first change, so openTarget must succeed before
 * formatDisk or writeAndVerify may run. Those two record in drive_ what the disk would hold if
 * they stopped at that point. Job::run passes the result through settle, which combines drive_
 * with io_.wrote() to tell what a failure left behind.
 */
#include "helper/job.h"

#include <algorithm>
#include <exception>

#include "helper/job_impl.h"
#include "helper/stop.h"
#include "helper/target/eject.h"
#include "helper/target/in_use.h"
#include "helper/target/inspect.h"
#include "helper/target/open.h"
#include "helper/target/reprobe.h"
#include "helper/target/users.h"
#include "helper/write/verify.h"

namespace helper {
namespace {

/// Shares of a burn's progress, in work units: a byte written or compared is one unit; the
/// flush counts as a hundredth of the image and the reformat as a fiftieth.
struct BurnShares {
    std::uint64_t format, write, flush, verify;

    // The added 1 keeps the flush and reformat shares above zero for tiny images. An image of 1000
    // bytes with a reformat gives 21 + 1000 + 11 + 1000 = 2032 units; without one the format share
    // is 0.
    BurnShares(std::uint64_t imageSize, bool reformat)
        : format(reformat ? imageSize / 50 + 1 : 0),
          write(imageSize),
          flush(imageSize / 100 + 1),
          verify(imageSize) {}
    std::uint64_t total() const { return format + write + flush + verify; }
};

/// Shares of a reformat's own steps, out of the weight it is given.
struct FormatShares {
    // The declaration order matters: members are initialised in this order, and `table` is
    // computed from the other two. It takes the rounding remainder, so the three always add up to
    // the weight: 100 gives 20, 70 and 10; 21 gives 4, 14 and 3.
    std::uint64_t wipe, mkfs, table;

    explicit FormatShares(std::uint64_t weight)
        : wipe(weight / 5), mkfs(weight * 7 / 10), table(weight - wipe - mkfs) {}
};

}  // namespace

// Exceptions such as a failed allocation become an ordinary failure here, so they too go through
// settle and report the state of the drive.
Result<> Job::run() {
    Result<> r;
    try {
        r = cmd_.kind == Command::Kind::burn     ? burn()
            : cmd_.kind == Command::Kind::format ? format()
                                                 : save();
    } catch (const std::exception& e) {
        r = fail(ExitCode::internalError,
                 "internal error while working on " + cmd_.device + ": " + e.what());
    }
    // A stop can come before the image is open, hence the tests. release() takes the descriptor
    // out of image_, so destroying the job does not close it.
    if (!r && r.error().code == ExitCode::interrupted && image_ && image_->fd) {
        // Its file system may have stalled: closing it could wait for ever.
        leaveBehind(image_->fd.release());
    }
    settle(r, false, true);
    return r;
}

// The order matters: the wipe may change drive_, so it runs before drive_ is copied into the
// error, and the reprobe comes last so that it sees the final contents. A successful result is
// left as it is.
void Job::settle(Result<>& r, bool wipeFailed, bool reprobe) {
    if (!r) {
        // Without a write there is nothing half-done to clear, and a stop must not be what first
        // changes the drive.
        if ((r.error().code == ExitCode::interrupted || wipeFailed) && io_.wrote()) {
            wipeAfterStop(r.error());
        }
        // drive_ is set just before a stage's first write, so it can be ahead of the facts; when
        // nothing was written, the drive is reported as untouched.
        r.error().drive = io_.wrote() ? drive_ : DriveState::untouched;
        if (cmd_.kind == Command::Kind::save) {
            r.error().drive = DriveState::notSaved;  // the ERROR line ends in that
        }
    }
    if (reprobe) {
        reprobeIfWritten(r);
    }
}

void Job::reprobeIfWritten(const Result<>& r) {
    if (disk_ && io_.wrote()) {
        // What the disk holds now, for the kernel and udev: every program that lists drives.
        if (!r) {
            warn(rereadPartitions(disk_->target));  // a finished job did before its 100 %
        }
        warn(reprobeDisk(disk_->info, disk_->target, env_.paths));
    }
}

// Clears the ends of a half-written disk so that it does not pass for a usable one. A stop during
// verification would otherwise be reported as "unverified", which is no longer true after the
// wipe, so success sets drive_ to wiped. If the wipe fails, drive_ stays and the message says so.
void Job::wipeAfterStop(Failure& failure) {
    // A stop can come before the disk was opened or the buffers were allocated. The wipe uses the
    // existing buffers.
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

// Runs the checks in a fixed order and returns the first refusal. The disk is returned with its
// mounts because takeTarget has to release exactly the mounts these checks have seen.
Result<std::pair<DiskInfo, std::vector<MountEntry>>> Job::checkTarget(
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

// Goes from a device name to an opened disk: check, allocate, optional preparation, second check,
// then takeTarget, the first step that changes anything. An empty `beforeChanges` skips both the
// preparation and the second check.
Result<> Job::openTarget(std::uint64_t imageSize, std::optional<dev_t> imageDevice, bool fileSystem,
                         SizeKind sizeKind,
                         const std::function<Result<>(const DiskInfo&)>& beforeChanges) {
    auto checked = checkTarget(imageSize, imageDevice, sizeKind);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    // Running out of memory from here on must still mean nothing was written.
    if (auto allocated = allocate(fileSystem); !allocated) {
        return allocated;
    }
    if (beforeChanges) {
        // A copy, because `checked` is overwritten by the second check while the comparison still
        // needs the first result.
        const DiskInfo given = checked->first;
        if (auto r = beforeChanges(given); !r) {
            return r;
        }
        checked = checkAgain(given, imageSize, imageDevice, sizeKind);
        if (!checked) {
            return std::unexpected(checked.error());
        }
    }
    auto& [disk, mounts] = *checked;
    return takeTarget(std::move(disk), mounts);
}

// Repeats all the checks, since the preparation may take long enough for the drive to be swapped
// or mounted again. A different stick can return under the same name: if its size is now 32 GB
// where 16 GB was seen, it is refused even with an unchanged device number.
Result<std::pair<DiskInfo, std::vector<MountEntry>>> Job::checkAgain(
    const DiskInfo& given, std::uint64_t imageSize, std::optional<dev_t> imageDevice,
    SizeKind sizeKind) {
    auto checked = checkTarget(imageSize, imageDevice, sizeKind);
    if (!checked) {
        return checked;
    }
    const DiskInfo& now = checked->first;
    if (now.dev != given.dev || now.sizeBytes != given.sizeBytes ||
        now.blockSize != given.blockSize) {
        return refuse(now.path, "it changed while the image was prepared for it",
                      codes::driveChangedMeanwhile);
    }
    return checked;
}

Result<> Job::allocate(bool fileSystem, std::size_t ringSlots) {
    auto buffers = formatBuffers(fileSystem);
    if (!buffers) {
        return std::unexpected(buffers.error());
    }
    buffers_.emplace(std::move(*buffers));
    if (cmd_.kind == Command::Kind::burn) {
        burnBuffers_.emplace(ringSlots);
    }
    return {};
}

// The last point at which a stop leaves even the mounts alone. Unmounting has to come before the
// open, because openDevice asks for exclusive use and a mounted partition would make the disk
// busy. disk_ is filled after both have succeeded, so code that finds it set has an opened disk.
Result<> Job::takeTarget(DiskInfo disk, const std::vector<MountEntry>& mounts) {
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

// Needs disk_ and buffers_ from openTarget. `weight` is the part of the bar this reformat may use;
// `phases` is false within a burn, where the caller has already announced one "format" phase.
Result<> Job::formatDisk(Progress& progress, std::uint64_t weight, bool phases) {
    const FormatShares shares(weight);
    DeviceTarget& target = disk_->target;
    const std::string when = "while formatting " + target.path;
    Io& io = io_;
    FatPartition part = fatPartition(target.size, target.blockSize);
    // A block count of zero means that no partition fits. This is tested before drive_ changes and
    // before the wipe, so the drive keeps its contents.
    if (part.blockCount == 0) {
        return fail(ExitCode::formatError,
                    "cannot format " + target.path + ": the drive is too small for a partition",
                    {codes::driveTooSmallForPartition, {{"drive", target.path}}});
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
    // The old ends go first and the new partition table is written last. A run that breaks off in
    // between therefore leaves no table pointing at an unfinished file system.
    if (auto r = andThen(wipeEnds(target, io, &*buffers_), [&] { return flushDevice(target, io); });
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
    if (auto r =
            andThen(writePartitionTable(target, part, io), [&] { return flushDevice(target, io); });
        !r) {
        return asFormatError(r);
    }
    progress.advance(shares.table);
    return {};
}

// Runs after the job has succeeded, so a failed eject gives a warning and an EJECT line but does
// not turn the result into a failure. `say` decides where the lines go. Needs disk_ to be set.
void Job::ejectIfAsked(const std::function<void(const std::string&)>& say) {
    if (!cmd_.eject) {
        return;
    }
    say("PHASE:eject");
    auto ejected = ejectDisk(disk_->info, disk_->target, env_.paths);
    if (!ejected) {
        warn("cannot eject " + cmd_.device + ": " + ejected.error());
    }
    std::string reason = ejected ? "" : ejected.error();
    std::replace_if(
        reason.begin(), reason.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
        ' ');  // one line, whose TAB starts the code
    // The sentence uses the cleaned reason, while "detail" gets the original error text, which
    // codedText escapes itself.
    say(ejected ? "EJECT:done"
                : "EJECT:failed " + reason + '\t' +
                      codedText({codes::ejectFailed,
                                 {{"drive", cmd_.device}, {"detail", ejected.error()}}}));
}

Result<> Job::burn() {
    // A counting pass stops once the image decodes past what the (smallest) drive holds (its
    // checks and their errors come later, in their order).
    std::uint64_t countLimit = UINT64_MAX;
    // Drives of 32 GB and 16 GB give a limit of 16 GB. A drive that fails inspection is passed
    // over here, and if all fail the limit stays at UINT64_MAX.
    for (const std::string& device : cmd_.devices) {
        if (auto early = inspectDevice(device, env_.paths)) {
            countLimit = std::min(countLimit, early->sizeBytes);
        }
    }
    dev_t imageDevice = 0;
    auto source = openImage(cmd_.image, env_.user, &imageDevice, countLimit);
    if (!source) {
        return std::unexpected(source.error());
    }
    // Kept in the job rather than in a local so that run() can still reach the descriptor after a
    // stop.
    image_.emplace(std::move(*source));
    ImageSource* image = &*image_;
    if (!image->compressed() && !cmd_.raw) {
        // The image is told apart by a child with the user's rights: root never parses it.
        auto files = WindowsFiles::start(*image, env_.user);
        if (!files) {
            return std::unexpected(files.error());
        }
        if (files->kind().windows) {
            if (cmd_.devices.size() > 1) {
                return burnWindowsSeveral(*image, imageDevice, *files);
            }
            return burnWindows(*image, imageDevice, *files);
        }
    }
    // A compressed image's size: read from its headers, or counted (the "check" phase, the
    // first tenth of the bar), before anything changes.
    Progress progress(env_.progressFd, 1);
    // The callback gets running totals. Its first call, with 0 read, sets the bar to ten times the
    // input: 1000 bytes to count make 10000 units, so the count fills a tenth. Images sized from
    // their headers show no "check" phase.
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
                                       // advance() takes a step, not a total, so counted_
                                       // remembers the previous report: 300 and then 500 advance
                                       // by 300 and 200.
                                       progress.advance(read - counted_);
                                       counted_ = read;
                                   });
        !sized) {
        return sized;
    }
    // Tells the size check what its number means: the file's own length, the decoded length, or a
    // lower bound when counting ended early.
    const SizeKind sizeKind = !image->compressed()      ? SizeKind::file
                              : image->sizeIsLowerBound ? SizeKind::decodedAtLeast
                                                        : SizeKind::decoded;
    if (cmd_.devices.size() > 1) {
        return burnSeveral(progress, imageDevice, sizeKind);
    }
    if (auto opened = openTarget(image->size, imageDevice, cmd_.reformat, sizeKind); !opened) {
        return opened;
    }
    // The final total is set once the drive is open, and comes from the same shares that
    // writeAndVerify advances by.
    progress.rebase(burnUnits(image->size));
    progress.start();
    if (auto r = writeAndVerify(*image, progress, [&](const char* word) { progress.phase(word); });
        !r) {
        return r;
    }
    progress.finish();
    ejectIfAsked([&](const std::string& text) { progress.line(text); });
    return {};
}

// Must be given the image size that writeAndVerify will use, or the bar will not end at its total.
// 5000 bytes without a reformat give 5000 + 51 + 5000 = 10051.
std::uint64_t Job::burnUnits(std::uint64_t imageSize) const {
    return BurnShares(imageSize, cmd_.reformat).total();
}

// Needs the disk and both sets of buffers to be ready. With `from` set, the bytes to write come
// from that source instead of being read through `image`. `written` is filled by the write and
// handed to the verification, so the two must stay paired.
Result<> Job::writeAndVerify(ImageSource& image, Progress& progress,
                             const std::function<void(const char*)>& enter, ByteSource* from) {
    DeviceTarget& target = disk_->target;
    Io& io = io_;
    const BurnShares shares(image.size, cmd_.reformat);
    if (cmd_.reformat) {
        enter("format");
        if (auto r = formatDisk(progress, shares.format, false); !r) {
            return r;
        }
    }
    enter("write");
    if (int sig = stopSignal()) {
        return stopped(sig, "before writing " + target.path);
    }
    drive_ = DriveState::wiped;
    // An image smaller than the drive would not reach its end, where an old backup partition table
    // could survive. After a reformat this also clears the ends of the layout just made.
    if (auto r = wipeEnds(target, io, &*buffers_); !r) {
        return r;
    }
    Written written;
    if (auto r = from ? writeImageFrom(*from, image.path, image.size, target, io, progress, written,
                                       *burnBuffers_)
                      : writeImage(image, target, io, progress, written, &*burnBuffers_);
        !r) {
        return r;
    }
    enter("flush");
    if (auto r = flushDevice(target, io); !r) {
        return r;
    }
    if (int sig = stopSignal()) {
        return stopped(sig, "while flushing " + target.path);
    }
    // Set after the flush has succeeded: until then the image may not have fully reached the
    // drive, and a failed flush is reported as no usable data.
    drive_ = DriveState::unverified;
    progress.advance(shares.flush);
    enter("verify");
    // A mismatch leaves drive_ at unverified, but its exit code makes the ERROR line say that the
    // drive does not hold the image.
    if (auto r = verifyImage(image, target, io, progress, written, &*burnBuffers_); !r) {
        return r;
    }
    warn(rereadPartitions(target));
    return {};
}

// There is no image, so size 0 and no image device are passed, and `true` asks for the file
// system's buffers. With a weight of 100 the units are percent: 20 for the wipe, 70 for the file
// system, 10 for the table.
Result<> Job::format() {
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
    ejectIfAsked([&](const std::string& text) { progress.line(text); });
    return {};
}

Result<> runJob(const Command& cmd, const JobEnv& env) {
    // A copy, so that a burn naming just `device` can be given a one-element list. The burn code
    // looks at `devices` to find the smallest drive and to choose between one drive and several.
    Command whole = cmd;
    if (whole.kind == Command::Kind::burn && whole.devices.empty()) {
        whole.devices = {whole.device};
    }
    return Job(whole, env).run();
}

}  // namespace helper
