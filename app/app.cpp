/*
 * Answers the page's calls: dialogs, checksums, drive listings, and the long burn, save and
 * restore jobs that a helper process carries out. BurnISO, SaveImage and FormatUSB go through
 * runJob, which runs the helper, turns its parsed lines into page events and tells the desktop how
 * the job ended. BurnISOToDrives does the same with its own relay, because it also keeps a state
 * for each drive and settles them after the helper has returned. The jobs share counters that
 * closeWords reads, and burnStops_, through which StopBurn reaches running burns and saves.
 * startup has to come first, since the dialogs, events and job notices use the context it stores.
 */
#include "app/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/helper_client.h"
#include "app/image_kinds.h"
#include "app/sha256.h"
#include "base/subprocess.h"
#include "shell/i18n.h"

void App::startup(shell::ShellContext context) {
    ctx = context;
}

std::string App::Greet(std::string name) {
    return "Hello " + name + ", It's show time!";
}

std::expected<std::vector<std::string>, std::string> App::ListDir(std::string path) {
    return readDirNames(path);
}

// A dialog error is passed on unchanged. A path comes back only when exactly one was chosen.
std::expected<std::string, std::string> App::OpenFileDialog() {
    shell::FileDialogOptions options;
    options.filters = imageFileFilters();
    auto chosen = shell::openFileDialog(ctx, options);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    if (chosen->size() != 1) {
        // Cancelled: "" rather than an error, kept because the page and its tests expect it.
        return std::string{};
    }
    return chosen->front();
}

std::expected<std::string, std::string> App::SaveFileDialog(std::string suggestedName) {
    shell::FileDialogOptions options;
    options.title = _("Save Drive as Image");
    options.filters = savedImageFilters();
    options.save = true;
    // A slash in the suggestion would be read as a directory separator, so "a/b.img" is offered as
    // "a-b.img".
    std::ranges::replace(suggestedName, '/', '-');
    options.defaultFilename = std::move(suggestedName);
    auto chosen = shell::openFileDialog(ctx, options);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    // As in OpenFileDialog, a cancelled dialog gives "" and not an error.
    return chosen->size() == 1 ? chosen->front() : std::string{};
}

std::optional<PublishedSum> App::FindChecksum(std::string imagePath) {
    return findPublishedSum(imagePath);
}

std::expected<std::string, std::string> App::ChecksumImage(std::string imagePath) {
    // Each call takes a fresh number and counts as stopped once the counter has moved on. If this
    // call gets 5 and another call or CancelChecksum makes the counter 6, stopped() turns true for
    // 5, so a newer checksum replaces an older one.
    const std::uint64_t turn = ++checksumTurn_;
    return sha256OfFile(imagePath,
                        {
                            .progress =
                                [this, &imagePath](int percent) {
                                    // The path goes along with the percentage so that a listener
                                    // can tell which image the figure belongs to. It is captured
                                    // by reference, so the callback must not outlive this call.
                                    shell::emitEvent(ctx, "checksum:progress",
                                                     nlohmann::json::array_t{percent, imagePath});
                                },
                            .stopped = [this, turn] { return checksumTurn_.load() != turn; },
                        });
}

// Makes the numbers handed out so far stale without starting a new checksum. With none running it
// has no lasting effect, because the next ChecksumImage takes a new number anyway.
void App::CancelChecksum() {
    ++checksumTurn_;
}

std::expected<ImageKind, std::string> App::InspectImage(std::string path) {
    return inspectImageFile(path);
}

std::expected<std::optional<std::vector<DriveRecord>>, std::string> listUSBUnder(
    const std::string& blockClassDir) {
    // A drive whose format could not be read does not fail the listing: only a failed scan returns
    // an error, while the format failures are printed and the drives still returned.
    auto scan = scanDrives(blockClassDir);
    if (!scan) {
        return std::unexpected(scan.error());
    }
    for (const auto& why : scan->formatFailures) {
        // Standard output, no line break: kept because callers and the tests read this text.
        std::printf("unable to obtain format of drive: %s", why.c_str());
        // The text has no line break, so without the flush it could stay in the stdio buffer.
        std::fflush(stdout);
    }
    return std::move(scan->drives);
}

std::expected<std::optional<std::vector<DriveRecord>>, std::string> App::ListUSB() {
    return listUSBUnder("/sys/class/block");
}

namespace {

// The drive is identified under this directory both before and after a job, so the two results can
// be compared.
constexpr const char* kBlockClass = "/sys/class/block";

/// The failures after which a helper has changed the drive: a write, a verification or a format
/// that went wrong part-way, as a drive pulled out (or lost over a suspend) makes them.
bool failedPartWay(const std::string& error) {
    // The whole text has to match, so "failed to start helper: ..." and other exit statuses do not
    // count.
    return error == "exit status 6" || error == "exit status 7" || error == "exit status 8";
}

/// The sentence for a drive that vanished before its job could end.
std::string disconnectedText(std::string_view job, const std::string& drive) {
    // The sentence is translated first and filled afterwards, because the catalogue is looked up
    // by the text with its {drive} placeholder. Any job other than "save" and "burn" gets the
    // restore wording.
    return shell::fill(
        job == "save"   ? _("{drive} was disconnected before the save ended: no image was saved.")
        : job == "burn" ? _("{drive} was disconnected before the flash ended: it holds no "
                            "usable data. Plug it in again, then flash or restore it.")
                        : _("{drive} was disconnected before the restore ended: it holds no "
                            "usable data. Plug it in again, then flash or restore it."),
        {{"drive", drive}});
}

/// What the desktop's notification says of a job's end; `reason` is the helper's, or the
/// sentence saying the drive was disconnected (which names it).
shell::JobEnd jobEnd(std::string_view job, const std::string& drive,
                     const std::expected<void, std::string>& outcome, const std::string& reason,
                     bool disconnected) {
    if (outcome) {
        if (job == "burn") {
            return {_("Flash complete"),
                    shell::fill(_("{drive} holds the image, written and verified."),
                                {{"drive", drive}})};
        }
        if (job == "save") {
            return {_("Image saved"),
                    shell::fill(_("{drive} was saved as an image, read back and verified."),
                                {{"drive", drive}})};
        }
        return {_("Drive restored"),
                shell::fill(_("{drive} holds one empty FAT32 partition."), {{"drive", drive}})};
    }
    // Status 9 is the helper's answer to a stop, so the title says stopped rather than failed.
    const bool stopped = outcome.error() == "exit status 9";
    std::string title = job == "burn"   ? (stopped ? _("Flash stopped") : _("Flash failed"))
                        : job == "save" ? (stopped ? _("Save stopped") : _("Save failed"))
                                        : (stopped ? _("Restore stopped") : _("Restore failed"));
    // The disconnection sentence already names the drive, so it goes out without the "{drive}: "
    // prefix used below.
    if (disconnected) {
        return {std::move(title), reason};
    }
    // When the helper gave no ERROR line, the outcome's own text stands in, for example "{drive}:
    // exit status 6".
    return {std::move(title),
            shell::fill(_("{drive}: {reason}"),
                        {{"drive", drive}, {"reason", reason.empty() ? outcome.error() : reason}})};
}

/// An ERROR or "EJECT:failed" line's second value for the page: its code ("" for a line of the
/// older form), its fields by name, and the line as printed.
nlohmann::json codedFailure(const HelperCode& code, const std::string& raw) {
    // Starts as an object so that a code without fields gives {}; a default json value would stay
    // null.
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [name, value] : code.fields) {
        fields[name] = value;
    }
    return {{"code", code.code}, {"fields", std::move(fields)}, {"raw", raw}};
}

nlohmann::json codedFailure(const HelperLine& line) {
    return codedFailure(line.code, line.raw);
}

/// A drive's failure as the page reads it: codedFailure's, or null when there is none.
nlohmann::json failureJson(const std::optional<HelperFailure>& failure) {
    // Both branches are spelled as json because the conditional needs one common type.
    return failure ? codedFailure(failure->code, failure->raw) : nlohmann::json(nullptr);
}

}  // namespace

// Runs one helper job on one drive from start to end and blocks until the helper is done. `job` is
// "burn", "save" or "format"; it selects the wording and prefixes the event names. The result
// holds the helper's outcome and, if the drive vanished, the sentence saying so.
App::JobResult App::runJob(const char* job, const std::string& devicePath,
                           const std::vector<std::string>& argv,
                           const std::function<void(std::string_view)>& onLine,
                           const HelperRun& how) {
    ++jobsInFlight_;
    // Lowers the count however the function is left, by return or by exception, so closeWords does
    // not go on seeing a job that has ended.
    struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
    } done{jobsInFlight_};
    const std::string prefix = std::string(job) + ":";
    // A string_view compares by content; == on the bare `job` pointer would compare addresses.
    const std::string_view kind(job);
    // Must be taken before the helper starts, as it is what the drive is compared with after a
    // failure.
    const DriveIdentity drive = identifyDrive(kBlockClass, devicePath);
    const shell::JobId id = shell::jobStarted(
        ctx, {.reason = shell::fill(kind == "burn"   ? _("Writing an image to {drive}")
                                    : kind == "save" ? _("Saving an image of {drive}")
                                                     : _("Restoring {drive}"),
                                    {{"drive", drive.name}})});
    std::string reason;  // the helper's last ERROR line
    // Events go out from this thread, one line at a time, in the order the helper printed them.
    auto relay = [&](std::string_view text) {
        // The caller sees the raw line before any parsing, so lines that are not in the helper's
        // format reach it too. FormatUSB relies on this to collect the full output.
        if (onLine) {
            onLine(text);
        }
        auto line = parseHelperLine(text);
        if (!line || !line->device.empty()) {
            return;  // a drive's line: a one-drive job prints none
        }
        switch (line->kind) {
            case HelperLine::Kind::progress:
                shell::emitEvent(ctx, prefix + "progress", nlohmann::json::array_t{line->progress});
                shell::jobProgress(ctx, id, line->progress);
                break;
            case HelperLine::Kind::phase:
                shell::emitEvent(ctx, prefix + "phase", nlohmann::json::array_t{line->text});
                break;
            case HelperLine::Kind::error:
                // A later ERROR line replaces an earlier one, so the notification gives the last
                // reason.
                reason = line->text;
                // A format's reason also travels in its failure text.
                shell::emitEvent(ctx, prefix + "error",
                                 nlohmann::json::array_t{line->text, codedFailure(*line)});
                break;
            case HelperLine::Kind::eject:
                if (line->ejected) {
                    shell::emitEvent(ctx, prefix + "eject",
                                     nlohmann::json::array_t{line->ejected, line->text});
                } else {
                    // A failed eject carries a third value with its code, fields and raw line; a
                    // successful one has only two.
                    shell::emitEvent(
                        ctx, prefix + "eject",
                        nlohmann::json::array_t{line->ejected, line->text, codedFailure(*line)});
                }
                break;
            case HelperLine::Kind::rate:
                shell::emitEvent(ctx, prefix + "rate",
                                 nlohmann::json::array_t{line->bytesPerSecond, line->secondsLeft});
                break;
            case HelperLine::Kind::result:
                break;  // only a several-drive job prints them
        }
    };
    JobResult result{runHelper(argv, relay, how), {}};
    // A stick that vanished mid-job (pulled out, or lost over a suspend and back under a new
    // name) fails the write with an I/O error; the user is told what happened to it.
    if (!result.outcome && failedPartWay(result.outcome.error()) &&
        driveReplaced(drive, identifyDrive(kBlockClass, devicePath))) {
        // The sentence replaces the helper's reason, so the notification below tells of the
        // disconnection and not of the I/O error it caused.
        result.disconnected = disconnectedText(kind, drive.name);
        reason = result.disconnected;
        // A format sends no event here, because FormatUSB puts the same sentence into the error it
        // returns.
        if (kind != "format") {
            shell::emitEvent(ctx, prefix + "error", nlohmann::json::array_t{result.disconnected});
        }
    }
    // Comes after the disconnection check because that check can still change the reason.
    shell::jobEnded(ctx, id,
                    jobEnd(kind, drive.name, result.outcome, reason, !result.disconnected.empty()));
    return result;
}

// Saves are counted in both counters and other jobs only in jobsInFlight_, so more jobs than saves
// means that a drive is being written. Two jobs with one save give the write warning; one job that
// is a save gives the save warning. With no job running it also gives the save words, so the
// answer only makes sense while a job is in flight.
std::pair<std::string, std::string> App::closeWords() const {
    if (jobsInFlight_.load() > savesInFlight_.load()) {
        return {_("A drive is being written"),
                _("Closing the window does not stop the write, and its end will not be shown.")};
    }
    return {_("A drive is being saved as an image"),
            _("Closing the window does not stop the save, and its end will not be shown.")};
}

std::expected<void, std::string> App::BurnISO(std::string imagePath, std::string devicePath,
                                              bool reformat, std::optional<bool> eject) {
    // imagePath can be moved away, but devicePath is still needed by runJob. An absent `eject`
    // means no eject.
    auto argv = burnCommand(std::move(imagePath), devicePath, reformat, eject.value_or(false));
    return runJob("burn", devicePath, argv, {}, {.stops = &burnStops_}).outcome;
}

// "bytes" is present in either case and is null when the size could not be read.
void to_json(nlohmann::json& j, const SavedImage& saved) {
    j = {{"path", saved.path}, {"bytes", nullptr}};
    if (saved.bytes) {
        j["bytes"] = *saved.bytes;
    }
}

std::expected<SavedImage, std::string> App::SaveImage(std::string devicePath,
                                                      std::string outputPath, bool usedOnly) {
    auto argv = saveCommand(devicePath, outputPath, usedOnly);
    // Raised before runJob raises jobsInFlight_ and lowered after runJob has lowered it, so a save
    // that is just starting or ending does not make the jobs outnumber the saves.
    ++savesInFlight_;
    auto ran = runJob("save", devicePath, argv, {}, {.stops = &burnStops_}).outcome;
    --savesInFlight_;
    if (!ran) {
        return std::unexpected(ran.error());
    }
    SavedImage saved{.path = std::move(outputPath), .bytes = std::nullopt};
    std::error_code ec;
    // The image is already saved at this point, so a size that cannot be read leaves `bytes` empty
    // and does not fail the call. The error_code overload keeps file_size from throwing.
    if (auto bytes = std::filesystem::file_size(saved.path, ec); !ec) {
        saved.bytes = bytes;
    }
    return saved;
}

// Reaches the jobs that were given burnStops_: BurnISO, BurnISOToDrives and, despite the name,
// SaveImage. FormatUSB does not pass it, so a restore is not stopped from here.
bool App::StopBurn() {
    return burnStops_.stopAll();
}

std::expected<void, std::string> App::FormatUSB(std::string devicePath, std::optional<bool> eject) {
    // Everything it prints, both streams, for the failure's detail.
    std::string output;
    auto argv = formatCommand(devicePath, eject.value_or(false));
    auto run = runJob("format", devicePath, argv,
                      [&](std::string_view line) {
                          output.append(line);
                          // Keeps the collected lines apart for formatFailureDetail.
                          output += '\n';
                      },
                      {.withStandardError = true});
    if (!run.outcome) {
        if (run.outcome.error().starts_with("failed to start helper: ")) {
            // The start error itself is not shown: the detail is the helper's output, and
            // there is none. Kept because callers and the tests expect exactly "format failed: ".
            return std::unexpected(std::string("format failed: "));
        }
        // The disconnection takes precedence over the helper's output. runJob sends no event for a
        // format, so this text is how the page learns of it.
        if (!run.disconnected.empty()) {
            return std::unexpected("format failed: " + run.disconnected);
        }
        return std::unexpected("format failed: " + formatFailureDetail(output));
    }
    return {};
}

void to_json(nlohmann::json& j, const DriveOutcome& d) {
    // "ejected" has three values: true, false, and null when no eject was reported for the drive.
    j = {{"devicePath", d.devicePath},
         {"outcome", d.outcome == DriveOutcome::Outcome::complete  ? "complete"
                     : d.outcome == DriveOutcome::Outcome::stopped ? "stopped"
                                                                   : "failed"},
         {"error", d.error},
         {"failure", failureJson(d.failure)},
         {"ejected", d.ejected ? nlohmann::json(*d.ejected) : nlohmann::json(nullptr)},
         {"ejectReason", d.ejectReason}};
}

namespace {

/// One drive of a several-drive burn as "burn:drives" shows it, and what its job answers.
struct DriveState {
    // The outcome in here counts only once `running` is false.
    DriveOutcome end;
    DriveIdentity identity;  // as the job started
    // Cleared by the drive's ERROR or result line, or after the helper has ended if neither came.
    bool running = true;
    int progress = 0;
    std::string phase;
    std::int64_t bytesPerSecond = 0;
    // -1 means that no remaining time is known; it is set again when the drive ends.
    std::int64_t secondsLeft = -1;
    int status = 0;  // the exit status of its failure, when its result line gave one
    bool disconnected = false;
};

nlohmann::json snapshotOf(const std::vector<DriveState>& drives) {
    auto array = nlohmann::json::array();
    for (const auto& d : drives) {
        // `running` is tested first, as the stored outcome is not settled until the drive has
        // ended.
        const char* outcome = d.running                                          ? "running"
                              : d.end.outcome == DriveOutcome::Outcome::complete ? "complete"
                              : d.end.outcome == DriveOutcome::Outcome::stopped  ? "stopped"
                                                                                 : "failed";
        array.push_back(
            {{"devicePath", d.end.devicePath},
             {"progress", d.progress},
             {"phase", d.phase},
             {"bytesPerSecond", d.bytesPerSecond},
             {"secondsLeft", d.secondsLeft},
             {"outcome", outcome},
             {"error", d.running ? std::string() : d.end.error},
             {"failure", d.running ? nlohmann::json(nullptr) : failureJson(d.end.failure)}});
    }
    return array;
}

/// What the desktop's notification says of a several-drive burn's end: how many drives hold the
/// image, and the first failure.
shell::JobEnd drivesEnd(const std::vector<DriveState>& drives) {
    // Expects drives that have all ended, as it does not look at `running`. Among several failures
    // the first in the drives' order is the one named.
    std::size_t complete = 0;
    std::size_t stopped = 0;
    const DriveState* failed = nullptr;
    for (const auto& d : drives) {
        if (d.end.outcome == DriveOutcome::Outcome::complete) {
            ++complete;
        } else if (d.end.outcome == DriveOutcome::Outcome::stopped) {
            ++stopped;
        } else if (!failed) {
            failed = &d;
        }
    }
    std::string body =
        shell::fill(ngettext("{done} of {total} drive holds the image, written and "
                             "verified.",
                             "{done} of {total} drives hold the image, written and "
                             "verified.",
                             drives.size()),
                    {{"done", std::to_string(complete)}, {"total", std::to_string(drives.size())}});
    if (complete == drives.size()) {
        return {_("Flash complete"), std::move(body)};
    }
    if (failed) {
        body += " " + shell::fill(_("{drive} failed: {reason}"), {{"drive", failed->identity.name},
                                                                  {"reason", failed->end.error}});
    }
    // A failure outweighs a stop. Of three drives, two complete and one stopped gives "Flash
    // stopped", two complete and one failed gives "Flash partly failed", and one failed with two
    // stopped gives "Flash failed".
    if (!failed && stopped > 0) {
        return {_("Flash stopped"), std::move(body)};
    }
    return {complete > 0 ? _("Flash partly failed") : _("Flash failed"), std::move(body)};
}

/// The exit status of a failure text, "exit status N"; 0 for any other.
int exitStatusOf(const std::string& error) {
    constexpr std::string_view prefix = "exit status ";
    if (!error.starts_with(prefix)) {
        return 0;
    }
    // "exit status 7" gives 7. Text after the prefix that is not a number gives 0, the same as a
    // missing prefix.
    return std::atoi(error.c_str() + prefix.size());
}

}  // namespace

// Burns one image to several drives in one helper run and returns an outcome per drive, in the
// order of devicePaths. It returns an error only when no drive was given or when the job failed
// before it went past its checks; later failures are reported within the outcomes.
std::expected<std::vector<DriveOutcome>, std::string> App::BurnISOToDrives(
    std::string imagePath, std::vector<std::string> devicePaths, bool reformat, bool eject) {
    if (devicePaths.empty()) {
        return std::unexpected(std::string("no drive given"));
    }
    ++jobsInFlight_;
    struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
    } done{jobsInFlight_};

    std::vector<DriveState> drives;
    for (const auto& path : devicePaths) {
        DriveState d;
        d.end.devicePath = path;
        d.identity = identifyDrive(kBlockClass, path);
        drives.push_back(std::move(d));
    }
    const bool one = drives.size() == 1;
    const shell::JobId id = shell::jobStarted(
        ctx, {.reason = one ? shell::fill(_("Writing an image to {drive}"),
                                          {{"drive", drives.front().identity.name}})
                            : shell::fill(ngettext("Writing an image to {n} drive",
                                                   "Writing an image to {n} drives", drives.size()),
                                          {{"n", std::to_string(drives.size())}})});
    // The pointer refers into `drives`, which must not grow or shrink while the helper runs.
    auto find = [&](const std::string& device) -> DriveState* {
        for (auto& d : drives) {
            if (d.end.devicePath == device) {
                return &d;
            }
        }
        return nullptr;
    };
    // Sends the state of all drives each time and not just the change, so the latest event is
    // enough to show the whole job.
    auto publish = [&] { shell::emitEvent(ctx, "burn:drives", {snapshotOf(drives)}); };
    bool tried = false;  // a line about a drive came: the job went past its checks
    std::string reason;  // the job's last ERROR line
    std::optional<HelperFailure> reasonFailure;  // and its code

    auto relay = [&](std::string_view text) {
        auto line = parseHelperLine(text);
        if (!line) {
            return;
        }
        // Lines without a device speak for the whole job and go out under the same event names
        // that runJob uses for a burn.
        if (line->device.empty()) {
            switch (line->kind) {
                case HelperLine::Kind::progress:
                    shell::emitEvent(ctx, "burn:progress", nlohmann::json::array_t{line->progress});
                    shell::jobProgress(ctx, id, line->progress);
                    break;
                case HelperLine::Kind::phase:
                    shell::emitEvent(ctx, "burn:phase", nlohmann::json::array_t{line->text});
                    break;
                case HelperLine::Kind::error:
                    reason = line->text;
                    reasonFailure = HelperFailure{line->code, line->raw};
                    shell::emitEvent(ctx, "burn:error",
                                     nlohmann::json::array_t{line->text, codedFailure(*line)});
                    break;
                default:
                    break;
            }
            // A one-drive job prints no drive lines: its own are its drive's, but for its error,
            // which says how the job ended once it has.
            if (!one || line->kind == HelperLine::Kind::error) {
                return;
            }
        } else {
            // Set even if the device turns out not to belong to this job, since a drive's line
            // alone shows that the checks were passed.
            tried = true;
        }
        DriveState* drive = line->device.empty() ? &drives.front() : find(line->device);
        if (!drive) {
            return;  // not a drive of this job
        }
        switch (line->kind) {
            case HelperLine::Kind::progress:
                drive->progress = line->progress;
                break;
            case HelperLine::Kind::phase:
                drive->phase = line->text;
                break;
            case HelperLine::Kind::rate:
                drive->bytesPerSecond = line->bytesPerSecond;
                drive->secondsLeft = line->secondsLeft;
                break;
            case HelperLine::Kind::error:
                // An ERROR line already ends the drive; a result line that follows can still add
                // the exit status or overrule the failure.
                drive->running = false;
                drive->end.outcome = DriveOutcome::Outcome::failed;
                drive->end.error = line->text;
                drive->end.failure = HelperFailure{line->code, line->raw};
                drive->bytesPerSecond = 0;
                drive->secondsLeft = -1;
                break;
            case HelperLine::Kind::eject:
                drive->end.ejected = line->ejected;
                drive->end.ejectReason = line->text;
                break;
            case HelperLine::Kind::result:
                drive->running = false;
                drive->bytesPerSecond = 0;
                drive->secondsLeft = -1;
                if (line->result == HelperLine::Result::failed) {
                    drive->end.outcome = DriveOutcome::Outcome::failed;
                    drive->status = line->status;
                    // The ERROR line's text says more than the status, so "exit status 6" is used
                    // only when no such line came.
                    if (drive->end.error.empty()) {
                        drive->end.error = "exit status " + std::to_string(line->status);
                    }
                } else {
                    drive->end.outcome = line->result == HelperLine::Result::ok
                                             ? DriveOutcome::Outcome::complete
                                             : DriveOutcome::Outcome::stopped;
                    // An ok or stopped result overrules an earlier ERROR line, so its text and
                    // code must not remain.
                    drive->end.error.clear();
                    drive->end.failure.reset();
                    // Only success moves the bar to 100; a drive stopped at 42 stays at 42.
                    drive->progress =
                        line->result == HelperLine::Result::ok ? 100 : drive->progress;
                }
                break;
        }
        publish();
    };
    auto outcome = runHelper(burnCommand(std::move(imagePath), devicePaths, reformat, eject), relay,
                             {.stops = &burnStops_});

    // A one-drive job went past its checks when it failed part-way or was stopped.
    if (one && !outcome) {
        const int status = exitStatusOf(outcome.error());
        // A one-drive job prints no drive lines, so its exit status has to show how far it got.
        // "exit status 7" or "exit status 9" sets `tried`, while "failed to start helper: ..."
        // gives status 0 and leaves it false.
        tried = tried || failedPartWay(outcome.error()) || status == 9;
        drives.front().status = status;
    }
    // The job ended before it got to a drive, so the whole call fails and there are no outcomes to
    // report. The job announced by jobStarted still has to be ended here.
    if (!tried && !outcome) {
        shell::jobEnded(ctx, id,
                        jobEnd("burn", drives.front().identity.name, outcome, reason, false));
        return std::unexpected(outcome.error());
    }
    // Drives the helper said nothing more of end as the job did.
    const bool stopped = !outcome && outcome.error() == "exit status 9";
    for (auto& d : drives) {
        if (!d.running) {
            continue;
        }
        d.running = false;
        // A successful one-drive job normally gets here still running, as its lines need not
        // include a result; the helper's success then stands for the drive's.
        if (outcome) {
            d.end.outcome = DriveOutcome::Outcome::complete;
            d.progress = 100;
        } else if (stopped) {
            d.end.outcome = DriveOutcome::Outcome::stopped;
        } else {
            d.end.outcome = DriveOutcome::Outcome::failed;
            // The job's last ERROR line can be pinned on a drive only when there is just one. With
            // several, each remaining drive gets the outcome's own text and no code.
            const bool said = one && !reason.empty();
            d.end.error = said ? reason : outcome.error();
            d.end.failure = said ? reasonFailure : std::nullopt;
        }
    }
    // A stick that vanished mid-write (pulled out, or lost over a suspend) failed with an I/O
    // error: it is said to be disconnected.
    for (auto& d : drives) {
        // The status is turned back into text so that failedPartWay can judge it. A drive with no
        // recorded status gives "exit status 0", which does not match, so it is not looked up
        // again.
        if (d.end.outcome == DriveOutcome::Outcome::failed &&
            failedPartWay("exit status " + std::to_string(d.status)) &&
            driveReplaced(d.identity, identifyDrive(kBlockClass, d.end.devicePath))) {
            d.end.error = disconnectedText("burn", d.identity.name);
            // The code described the helper's error, whose text has just been replaced, so it goes
            // too.
            d.end.failure.reset();
            d.disconnected = true;
        }
    }
    // The last snapshot, sent once the remaining drives are settled and disconnections are named,
    // so none is shown as running any more.
    publish();
    if (one) {
        // A one-drive job is told as BurnISO's is.
        const DriveState& d = drives.front();
        shell::jobEnded(ctx, id,
                        jobEnd("burn", d.identity.name, outcome,
                               d.disconnected ? d.end.error : reason, d.disconnected));
    } else {
        shell::jobEnded(ctx, id, drivesEnd(drives));
    }
    std::vector<DriveOutcome> ends;
    for (auto& d : drives) {
        // Moves the outcomes out, so this has to come after the snapshot and the notification that
        // still read them.
        ends.push_back(std::move(d.end));
    }
    return ends;
}
