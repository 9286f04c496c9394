#include "app/app.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/helper_client.h"
#include "app/image_kinds.h"
#include "app/sha256.h"
#include "base/subprocess.h"

void App::startup(shell::ShellContext context) {
    ctx = context;
}

std::string App::Greet(std::string name) {
    return "Hello " + name + ", It's show time!";
}

std::expected<std::vector<std::string>, std::string> App::ListDir(std::string path) {
    return readDirNames(path);
}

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
    options.title = "Save Drive as Image";
    options.filters = savedImageFilters();
    options.save = true;
    std::ranges::replace(suggestedName, '/', '-');
    options.defaultFilename = std::move(suggestedName);
    auto chosen = shell::openFileDialog(ctx, options);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    return chosen->size() == 1 ? chosen->front() : std::string{};
}

std::optional<PublishedSum> App::FindChecksum(std::string imagePath) {
    return findPublishedSum(imagePath);
}

std::expected<std::string, std::string> App::ChecksumImage(std::string imagePath) {
    const std::uint64_t turn = ++checksumTurn_;
    return sha256OfFile(imagePath,
                        {
                            .progress =
                                [this, &imagePath](int percent) {
                                    shell::emitEvent(ctx, "checksum:progress",
                                                     nlohmann::json::array_t{percent, imagePath});
                                },
                            .stopped = [this, turn] { return checksumTurn_.load() != turn; },
                        });
}

void App::CancelChecksum() {
    ++checksumTurn_;
}

std::expected<ImageKind, std::string> App::InspectImage(std::string path) {
    return inspectImageFile(path);
}

std::expected<std::optional<std::vector<DriveRecord>>, std::string> listUSBUnder(
    const std::string& blockClassDir) {
    auto scan = scanDrives(blockClassDir);
    if (!scan) {
        return std::unexpected(scan.error());
    }
    for (const auto& why : scan->formatFailures) {
        // Standard output, no line break: kept because callers and the tests read this text.
        std::printf("unable to obtain format of drive: %s", why.c_str());
        std::fflush(stdout);
    }
    return std::move(scan->drives);
}

std::expected<std::optional<std::vector<DriveRecord>>, std::string> App::ListUSB() {
    return listUSBUnder("/sys/class/block");
}

namespace {

constexpr const char* kBlockClass = "/sys/class/block";

/// The failures after which a helper has changed the drive: a write, a verification or a format
/// that went wrong part-way, as a drive pulled out (or lost over a suspend) makes them.
bool failedPartWay(const std::string& error) {
    return error == "exit status 6" || error == "exit status 7" || error == "exit status 8";
}

/// What the desktop's notification says of a job's end; `reason` is the helper's, or the
/// sentence saying the drive was disconnected (which names it).
shell::JobEnd jobEnd(std::string_view job, const std::string& drive,
                     const std::expected<void, std::string>& outcome, const std::string& reason,
                     bool disconnected) {
    if (outcome) {
        if (job == "burn") {
            return {"Flash complete", drive + " holds the image, written and verified."};
        }
        if (job == "save") {
            return {"Image saved", drive + " was saved as an image, read back and verified."};
        }
        return {"Drive restored", drive + " holds one empty FAT32 partition."};
    }
    const bool stopped = outcome.error() == "exit status 9";
    std::string title = job == "burn"   ? (stopped ? "Flash stopped" : "Flash failed")
                        : job == "save" ? (stopped ? "Save stopped" : "Save failed")
                                        : (stopped ? "Restore stopped" : "Restore failed");
    if (disconnected) {
        return {std::move(title), reason};
    }
    return {std::move(title), drive + ": " + (reason.empty() ? outcome.error() : reason)};
}

}  // namespace

App::JobResult App::runJob(const char* job, const std::string& devicePath,
                           const std::vector<std::string>& argv,
                           const std::function<void(std::string_view)>& onLine,
                           const HelperRun& how) {
    ++jobsInFlight_;
    struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
    } done{jobsInFlight_};
    const std::string prefix = std::string(job) + ":";
    const std::string_view kind(job);
    const DriveIdentity drive = identifyDrive(kBlockClass, devicePath);
    const shell::JobId id =
        shell::jobStarted(ctx, {.reason = (kind == "burn"   ? "Writing an image to "
                                           : kind == "save" ? "Saving an image of "
                                                            : "Restoring ") +
                                          drive.name});
    std::string reason;  // the helper's last ERROR line
    // Events go out from this thread, one line at a time, in the order the helper printed them.
    auto relay = [&](std::string_view text) {
        if (onLine) {
            onLine(text);
        }
        auto line = parseHelperLine(text);
        if (!line) {
            return;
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
                reason = line->text;
                // A format's reason travels in its failure text instead.
                if (kind != "format") {
                    shell::emitEvent(ctx, prefix + "error", nlohmann::json::array_t{line->text});
                }
                break;
            case HelperLine::Kind::eject:
                shell::emitEvent(ctx, prefix + "eject",
                                 nlohmann::json::array_t{line->ejected, line->text});
                break;
            case HelperLine::Kind::rate:
                shell::emitEvent(ctx, prefix + "rate",
                                 nlohmann::json::array_t{line->bytesPerSecond, line->secondsLeft});
                break;
        }
    };
    JobResult result{runHelper(argv, relay, how), {}};
    // A stick that vanished mid-job (pulled out, or lost over a suspend and back under a new
    // name) fails the write with an I/O error; the user is told what happened to it.
    if (!result.outcome && failedPartWay(result.outcome.error()) &&
        driveReplaced(drive, identifyDrive(kBlockClass, devicePath))) {
        result.disconnected =
            kind == "save"
                ? drive.name + " was disconnected before the save ended: no image was saved."
                : drive.name + " was disconnected before the " +
                      (kind == "burn" ? "flash" : "restore") +
                      " ended: it holds no usable data. Plug it in again, then flash or "
                      "restore it.";
        reason = result.disconnected;
        if (kind != "format") {
            shell::emitEvent(ctx, prefix + "error", nlohmann::json::array_t{result.disconnected});
        }
    }
    shell::jobEnded(ctx, id,
                    jobEnd(kind, drive.name, result.outcome, reason, !result.disconnected.empty()));
    return result;
}

std::expected<void, std::string> App::BurnISO(std::string imagePath, std::string devicePath,
                                              bool reformat, std::optional<bool> eject) {
    auto argv = burnCommand(std::move(imagePath), devicePath, reformat, eject.value_or(false));
    return runJob("burn", devicePath, argv, {}, {.stops = &burnStops_}).outcome;
}

void to_json(nlohmann::json& j, const SavedImage& saved) {
    j = {{"path", saved.path}, {"bytes", nullptr}};
    if (saved.bytes) {
        j["bytes"] = *saved.bytes;
    }
}

std::expected<SavedImage, std::string> App::SaveImage(std::string devicePath,
                                                      std::string outputPath, bool usedOnly) {
    auto argv = saveCommand(devicePath, outputPath, usedOnly);
    auto ran = runJob("save", devicePath, argv, {}, {.stops = &burnStops_}).outcome;
    if (!ran) {
        return std::unexpected(ran.error());
    }
    SavedImage saved{.path = std::move(outputPath), .bytes = std::nullopt};
    std::error_code ec;
    if (auto bytes = std::filesystem::file_size(saved.path, ec); !ec) {
        saved.bytes = bytes;
    }
    return saved;
}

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
                          output += '\n';
                      },
                      {.withStandardError = true});
    if (!run.outcome) {
        if (run.outcome.error().starts_with("failed to start helper: ")) {
            // The start error itself is not shown: the detail is the helper's output, and
            // there is none. Kept because callers and the tests expect exactly "format failed: ".
            return std::unexpected(std::string("format failed: "));
        }
        if (!run.disconnected.empty()) {
            return std::unexpected("format failed: " + run.disconnected);
        }
        return std::unexpected("format failed: " + formatFailureDetail(output));
    }
    return {};
}
