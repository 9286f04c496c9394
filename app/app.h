// App: the one back-end object whose operations the page calls. Drive discovery lives in
// drives.h, the helper's command lines and output in helper_client.h; this file binds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/drives.h"
#include "app/helper_client.h"
#include "app/image_inspection.h"
#include "app/sums.h"
#include "shell/host.h"

/// How one drive of a several-drive burn ended, as BurnISOToDrives answers it.
struct DriveOutcome {
    enum class Outcome { complete, failed, stopped };
    std::string devicePath;
    Outcome outcome = Outcome::failed;
    /// Why it failed: the helper's sentence for that drive (which names it), the sentence saying
    /// it was disconnected, or else the failure's own text ("exit status 6"); "" unless failed.
    std::string error;
    /// When `error` is the helper's sentence: its code and values (none in the older form) and
    /// the line as printed; absent for any other failure, and unless failed.
    std::optional<HelperFailure> failure;
    /// Whether it was detached after its verified write; absent when no eject was reported.
    std::optional<bool> ejected;
    /// Why it could not be detached; "" otherwise.
    std::string ejectReason;
};

/// {"devicePath", "outcome": "complete" | "failed" | "stopped", "error", "failure": {"code",
/// "fields", "raw"} or null, "ejected": bool or null, "ejectReason"}.
void to_json(nlohmann::json& j, const DriveOutcome& d);

/// A saved image: where it is and how large it is (null when it could not be read after the
/// save).
struct SavedImage {
    std::string path;
    std::optional<std::uint64_t> bytes;
};
void to_json(nlohmann::json& j, const SavedImage& saved);

class App {
  public:
    /// Set once by startup(); empty before.
    shell::ShellContext ctx;

    /// Start-up hook: stores the context. Not reachable from the page.
    void startup(shell::ShellContext context);

    /// "Hello <name>, It's show time!"
    std::string Greet(std::string name);

    /// Entry names of `path` in byte order, or the file system's error text for that path.
    std::expected<std::vector<std::string>, std::string> ListDir(std::string path);

    /// Native open-file dialog offering "Disk images" (imageFileFilters) and "All files"; ""
    /// when cancelled (the page's contract).
    std::expected<std::string, std::string> OpenFileDialog();

    /// Native save dialog for an image of a drive, offering its formats (savedImageFilters),
    /// opened in the user's Documents folder (else home) with `suggestedName` ('/' made '-');
    /// it asks before replacing a file. The chosen path, or "" when cancelled.
    std::expected<std::string, std::string> SaveFileDialog(std::string suggestedName);

    /// The SHA-256 published beside the image (findPublishedSum): {file, expected}, or null
    /// when no sums file there names it.
    std::optional<PublishedSum> FindChecksum(std::string imagePath);

    /// The SHA-256 of the image file as it lies on disk (the bytes downloaded, compressed or
    /// not), read with the user's rights on this call's thread: 64 lower-case hexadecimal
    /// digits. Emits "checksum:progress" [percent, imagePath] each time the whole percent read
    /// grows. One checksum at a time: a later ChecksumImage, or CancelChecksum, stops this one,
    /// which then fails with "cancelled". Other failures: sha256OfFile's.
    std::expected<std::string, std::string> ChecksumImage(std::string imagePath);

    /// Stops the checksum under way, if any; it fails with "cancelled". Any thread.
    void CancelChecksum();

    /// What the image at `path` is: a Windows installer (written as files onto a new FAT32
    /// partition) or an image written byte for byte ("raw"); see image_inspection.h. Called when an
    /// image is chosen; BurnISO needs nothing from it (the helper tells it again itself).
    std::expected<ImageKind, std::string> InspectImage(std::string path);

    /// USB-attached whole disks; absent (null to the page) when none qualifies, not an empty
    /// list: kept because the page and its tests expect null.
    std::expected<std::optional<std::vector<DriveRecord>>, std::string> ListUSB();

    /// Writes the image through the privileged helper, relaying its lines as events from this
    /// call's thread, in order, before it returns: "burn:progress" [N], "burn:phase" [word],
    /// "burn:error" [reason], "burn:eject" [ejected, reason]; a drive gone before the helper
    /// could finish gets a last "burn:error" saying it was disconnected. With `eject` (absent:
    /// false) the helper detaches the drive after the verified write; a drive it cannot detach
    /// is a "burn:eject" [false, reason], not a failure. StopBurn() stops it (exit status 9).
    /// Fails with "exit status N", "signal: <description>" or "failed to start helper: <why>".
    std::expected<void, std::string> BurnISO(std::string imagePath, std::string devicePath,
                                             bool reformat,
                                             std::optional<bool> eject = std::nullopt);

    /// Writes the image to every drive of `devicePaths` in one job of the privileged helper (one
    /// authorisation), each drive written and verified on its own: one that fails ends alone.
    /// Relays, from this call's thread, the job's "burn:progress" [N] (the whole job's),
    /// "burn:phase" [word] and "burn:error" [reason], and after every line that changes a drive
    /// "burn:drives" [snapshot]: an array in the order given of {devicePath, progress, phase,
    /// bytesPerSecond (0 unknown), secondsLeft (-1 unknown), outcome: "running" | "complete" |
    /// "failed" | "stopped", error, failure (as DriveOutcome's)}. Answers each drive's outcome in
    /// the order given once the job has ended with at least one drive tried, also when some or all
    /// failed or it was stopped (StopBurn); a drive gone before its write could end is said to be
    /// disconnected. Fails as BurnISO does when the helper refused the job before anything was
    /// written, or could not start.
    std::expected<std::vector<DriveOutcome>, std::string> BurnISOToDrives(
        std::string imagePath, std::vector<std::string> devicePaths, bool reformat, bool eject);

    /// Asks every running BurnISO's helper to stop (a line on its standard input): it wipes
    /// what it must, and its call fails with "exit status 9" after a "burn:error" saying what
    /// the drive holds. False when no burn is running. Any thread.
    bool StopBurn();

    /// True while a BurnISO or FormatUSB call is running (a drive is being written). Any thread.
    bool burning() const { return jobsInFlight_.load() > 0; }

    /// What the question before closing the window says of the jobs running now: a drive being
    /// written (a burn or a restore), or, when only saves run, a drive being read into a file.
    /// Any thread.
    std::pair<std::string, std::string> closeWords() const;

    /// Reformats the drive to FAT32 (one partition over the whole drive, labelled VANTELIO)
    /// through the privileged helper, relaying "format:phase" [word], "format:progress" [N] and
    /// "format:eject" [ejected, reason] as BurnISO does. With `eject` (absent: false) the helper
    /// detaches the drive afterwards. Fails with "format failed: " and the helper's reason (its
    /// ERROR line), or else everything it printed, trimmed; a drive gone before the helper could
    /// finish, with the sentence saying it was disconnected.
    std::expected<void, std::string> FormatUSB(std::string devicePath,
                                               std::optional<bool> eject = std::nullopt);

    /// Saves the drive as the image file `outputPath` (its name says the format: .img, .img.zst,
    /// .img.xz, .img.gz) through the privileged helper, which never changes the drive; with
    /// `usedOnly`, up to the end of its last partition. The file and its .sha256 are made with
    /// the user's rights. Relays "save:progress" [N], "save:phase" [word] (read, verify) and
    /// "save:error" [reason] as BurnISO does, and "save:rate" [bytes per second, seconds left
    /// or -1]; StopBurn() stops it too (exit status 9, nothing left). Gives where the file is
    /// and its size; fails as BurnISO does.
    std::expected<SavedImage, std::string> SaveImage(std::string devicePath, std::string outputPath,
                                                     bool usedOnly);

  private:
    /// How a job ended: runHelper's outcome, and when the drive was disconnected before the
    /// helper could finish, the sentence that says so (else "").
    struct JobResult {
        std::expected<void, std::string> outcome;
        std::string disconnected;
    };

    /// Runs the helper's `argv` on `devicePath`, relaying its lines as "<job>:..." events, and
    /// tells the desktop of the job from its start to its end (shell::jobStarted).
    JobResult runJob(const char* job, const std::string& devicePath,
                     const std::vector<std::string>& argv,
                     const std::function<void(std::string_view)>& onLine, const HelperRun& how);

    std::atomic<int> jobsInFlight_{0};
    std::atomic<int> savesInFlight_{0};  ///< of jobsInFlight_, the saves
    StopChannels burnStops_;
    /// Counts ChecksumImage and CancelChecksum calls: a checksum goes on while the count is the
    /// one it started with.
    std::atomic<std::uint64_t> checksumTurn_{0};
};

/// ListUSB over an arbitrary block-class directory (tests pass a fixture tree): scanDrives, then
/// "unable to obtain format of drive: <why>" on standard output, without a line break, for each
/// drive whose lsblk query failed.
std::expected<std::optional<std::vector<DriveRecord>>, std::string> listUSBUnder(
    const std::string& blockClassDir);
