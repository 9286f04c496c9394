// The job behind runJob (job.h), carried out by three files: job.cpp (the checks, the opening
// of the drive, a burn's byte copy, a format, the eject), job_windows.cpp (a Windows installer
// written as its files) and job_save.cpp (a drive saved as an image file). Only those include
// this.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/job.h"
#include "helper/progress.h"
#include "helper/source/image.h"
#include "helper/source/windows_files.h"
#include "helper/target/disk.h"
#include "helper/target/fat_layout.h"
#include "helper/target/format.h"
#include "helper/target/mounts.h"
#include "helper/target/partition_table.h"
#include "helper/write/chunk_reader.h"
#include "helper/write/writer.h"

namespace helper {

inline void warn(const std::string& text) {
    if (!text.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

/// `first`, then `second` if it succeeded (g++ 12's std::expected has no and_then).
template <typename F>
Result<> andThen(Result<> first, F second) {
    return first ? second() : first;
}

/// A failure of a format's step as a format failure (a stop and an internal error stay what
/// they are).
inline Result<> asFormatError(Result<> r) {
    if (!r && r.error().code != ExitCode::formatError && r.error().code != ExitCode::interrupted &&
        r.error().code != ExitCode::internalError) {
        r.error().code = ExitCode::formatError;
        r.error().message = "cannot format: " + r.error().message;
        if (!r.error().coded.code.empty()) {
            r.error().coded.fields.push_back({"within", "format"});  // the sentence's new start
        }
    }
    return r;
}

struct OpenedDisk {
    DiskInfo info;
    DeviceTarget target;
};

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

/// What a Windows installer's files become, planned once for every drive: the tree (with
/// install.wim's parts once split), its names, and the volume's label.
struct WindowsPlan {
    std::vector<FatEntry> tree;
    std::optional<std::size_t> install;  ///< install.wim, when it must be split
    std::uint64_t fileBytes = 0;         ///< as the image holds them
    std::optional<FatTree> names;
    std::string label;
};

/// One drive's file system for a Windows installer: its partition, and the tree laid onto it.
struct WindowsDisk {
    FatPartition part{};
    std::uint32_t blockSize = 0;
    std::optional<FatPlan> plan;
};

/// Shares of a Windows write, in work units: a byte copied, split or compared is one unit; the
/// format counts as a fiftieth of the files.
struct WindowsShares {
    std::uint64_t split, format, copy, verify;

    WindowsShares(std::uint64_t fileBytes, std::uint64_t splitBytes)
        : split(splitBytes), format(fileBytes / 50 + 1), copy(fileBytes), verify(fileBytes) {}
    std::uint64_t total() const { return split + format + copy + verify; }
};

struct DriveRun;

/// One job; remembers how far it got with the drive, for the failure's message.
class Job {
  public:
    Job(const Command& cmd, const JobEnv& env) : cmd_(cmd), env_(env), io_(*env.io) {}

    Result<> run();

  private:
    /// The end every job and every drive of a several-drive burn shares: once something was
    /// written, a stopped drive's ends are zeroed again (and, with `wipeFailed`, a failed
    /// drive's, where it can still be written), the failure says what the drive holds, and,
    /// with `reprobe`, reprobeIfWritten().
    void settle(Result<>& r, bool wipeFailed, bool reprobe);
    /// Once the disk was written: its table re-read after a failure, and udev asked to read it
    /// again (a wait of two seconds at most).
    void reprobeIfWritten(const Result<>& r);

    /// A stopped job's drive must not look like it holds anything: whatever phase it was
    /// stopped in (the verification too), its first and last MiB are zeroed again.
    void wipeAfterStop(Failure& failure);

    /// Every check of the target: the sysfs checks, the size against `imageSize` (0 for a plain
    /// format), the disk's mounts, users and other users of its file systems. The disk, and the
    /// mounts the first change releases.
    Result<std::pair<DiskInfo, std::vector<MountEntry>>> checkTarget(
        std::uint64_t imageSize, std::optional<dev_t> imageDevice, SizeKind sizeKind);

    /// The opening every job shares: every check (checkTarget), the memory the job works in,
    /// `beforeChanges` with the disk checked (work that changes nothing on the drive, such as
    /// splitting install.wim and planning the file system for the disk's size; as it may take
    /// minutes, the checks are made again after it, and the disk must still be the one it was
    /// given, of the same size and blocks), then the first change, releasing the disk's mounts,
    /// then the exclusive open.
    Result<> openTarget(std::uint64_t imageSize, std::optional<dev_t> imageDevice, bool fileSystem,
                        SizeKind sizeKind = SizeKind::file,
                        const std::function<Result<>(const DiskInfo&)>& beforeChanges = {});

    /// The memory a job works in (openTarget), allocated before anything changes; a burn's
    /// rings have `ringSlots` slots.
    Result<> allocate(bool fileSystem, std::size_t ringSlots = kRingSlots);

    /// The first change (openTarget, after every check): the disk's mounts released, most
    /// recent first, then its exclusive open.
    Result<> takeTarget(DiskInfo disk, const std::vector<MountEntry>& mounts);

    /// Wipes the disk, creates the FAT32 file system inside a 1 MiB-aligned partition, and
    /// writes the partition table last, all through the descriptor held since the open. With
    /// `phases`, each step prints its own PHASE line (a plain format).
    Result<> formatDisk(Progress& progress, std::uint64_t weight, bool phases);

    /// With --eject, after a job that succeeded: detaches the disk and says how that went, each
    /// line through `say`.
    void ejectIfAsked(const std::function<void(const std::string&)>& say);

    /// After the open: the reformat when asked, the write (of the image, or from `from`, the
    /// several-drive burn's one read of it), the flush and the verification, each phase's word
    /// told to `enter`; `progress` counts burnUnits(image.size).
    Result<> writeAndVerify(ImageSource& image, Progress& progress,
                            const std::function<void(const char*)>& enter,
                            ByteSource* from = nullptr);
    std::uint64_t burnUnits(std::uint64_t imageSize) const;

    /// A burn to every device of the command (job_multi.cpp), once the image is open and sized:
    /// every drive checked, then each opened, then one writer thread per drive fed from one
    /// read of the image.
    Result<> burnSeveral(Progress& progress, dev_t imageDevice, SizeKind sizeKind);

    /// A burn: a Windows installer's files (burnWindows), or the image byte for byte.
    Result<> burn();

    /// A Windows installer: its files onto a new FAT32 partition in a GPT (see runJob).
    Result<> burnWindows(const ImageSource& image, dev_t imageDevice, WindowsFiles& files);
    /// The same to every device of the command (job_multi.cpp): every drive checked, one plan
    /// and one split, then each drive formatted, copied and verified on a thread of its own
    /// through a channel of its own to the child (WindowsFiles::openStream).
    Result<> burnWindowsSeveral(const ImageSource& image, dev_t imageDevice, WindowsFiles& files);

    /// The parts of a Windows write (job_windows.cpp): the tree checked and its names planned;
    /// install.wim split when it must be, the names planned again (`enter` told
    /// "split", its progress on `progress`); the drive's file system made in memory and the tree
    /// laid on it, before any change (windows_, `enter` told "format"); then, the drive open, the
    /// format, the copy and the verification, each phase's word told to `enter`.
    Result<WindowsPlan> planWindows(const ImageSource& image, WindowsFiles& files);
    Result<> splitInstall(const ImageSource& image, WindowsPlan& wp, WindowsFiles& files,
                          Progress& progress, const std::function<void(const char*)>& enter);
    Result<> prepareWindows(const ImageSource& image, const WindowsPlan& wp, const DiskInfo& disk,
                            const std::function<void(const char*)>& enter);
    Result<> writeWindows(const ImageKind& kind, WindowsFiles& files, std::uint64_t formatUnits,
                          Progress& progress, const std::function<void(const char*)>& enter);

    /// The checks made again after work that may take minutes (openTarget's `beforeChanges`):
    /// the drive must still be the one `given` was, of the same size and blocks.
    Result<std::pair<DiskInfo, std::vector<MountEntry>>> checkAgain(
        const DiskInfo& given, std::uint64_t imageSize, std::optional<dev_t> imageDevice,
        SizeKind sizeKind);

    /// Every device of the command given once, by name.
    Result<> refuseGivenTwice() const;
    /// The drives' threads of a several-drive burn, started once every drive is open: `work`
    /// runs on drive i's thread with that drive's own progress and phase words; the job's
    /// thread prints every line, gives up on a drive that stopped moving (one `waiting` says is
    /// starved is not), prints the results and ends with the job's status. `drop(i)` tells the
    /// source drive i has ended.
    using DriveWork = std::function<Result<>(std::size_t i, Progress& own,
                                             const std::function<void(const char*)>& enter)>;
    Result<> runDrives(std::vector<std::unique_ptr<DriveRun>>& drives, Progress& progress,
                       const DriveWork& work, const std::function<bool(std::size_t)>& waiting,
                       const std::function<void(std::size_t)>& drop);

    /// Reads back what was written outside the partition `part` (the GPT at both ends, zeros
    /// elsewhere) and compares it.
    Result<> verifyTable(const DeviceTarget& target, const FatPartition& part,
                         const GptTables& gpt);

    /// A plain format.
    Result<> format();

    /// A save: the drive read (never changed) into an image file the user's child makes.
    Result<> save();

    const Command& cmd_;
    const JobEnv& env_;
    TrackingIo io_;
    DriveState drive_ = DriveState::untouched;
    std::uint64_t counted_ = 0;  ///< compressed bytes the counting pass has read
    std::optional<ImageSource> image_;
    std::optional<OpenedDisk> disk_;
    std::optional<FormatBuffers> buffers_;
    std::optional<BurnBuffers> burnBuffers_;
    std::optional<WindowsDisk> windows_;
};

}  // namespace helper
