#include "app/app.h"

#include <cstdio>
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

std::expected<void, std::string> App::runJob(const char* job, const std::vector<std::string>& argv,
                                             const std::function<void(std::string_view)>& onLine,
                                             const HelperRun& how) {
    ++jobsInFlight_;
    struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
    } done{jobsInFlight_};
    const std::string prefix = std::string(job) + ":";
    // Events go out from this thread, one line at a time, in the order the helper printed them.
    return runHelper(
        argv,
        [&](std::string_view text) {
            if (onLine) {
                onLine(text);
            }
            auto line = parseHelperLine(text);
            if (!line) {
                return;
            }
            switch (line->kind) {
                case HelperLine::Kind::progress:
                    shell::emitEvent(ctx, prefix + "progress",
                                     nlohmann::json::array_t{line->progress});
                    break;
                case HelperLine::Kind::phase:
                    shell::emitEvent(ctx, prefix + "phase", nlohmann::json::array_t{line->text});
                    break;
                case HelperLine::Kind::error:
                    // A format's reason travels in its failure text instead.
                    if (prefix != "format:") {
                        shell::emitEvent(ctx, prefix + "error",
                                         nlohmann::json::array_t{line->text});
                    }
                    break;
                case HelperLine::Kind::eject:
                    shell::emitEvent(ctx, prefix + "eject",
                                     nlohmann::json::array_t{line->ejected, line->text});
                    break;
            }
        },
        how);
}

std::expected<void, std::string> App::BurnISO(std::string imagePath, std::string devicePath,
                                              bool reformat, std::optional<bool> eject) {
    return runJob(
        "burn",
        burnCommand(std::move(imagePath), std::move(devicePath), reformat, eject.value_or(false)),
        {}, {.stops = &burnStops_});
}

std::expected<void, std::string> App::SaveImage(std::string devicePath, std::string outputPath,
                                                bool usedOnly) {
    return runJob("save", saveCommand(std::move(devicePath), std::move(outputPath), usedOnly), {},
                  {.stops = &burnStops_});
}

bool App::StopBurn() {
    return burnStops_.stopAll();
}

std::expected<void, std::string> App::FormatUSB(std::string devicePath, std::optional<bool> eject) {
    // Everything it prints, both streams, for the failure's detail.
    std::string output;
    auto run = runJob("format", formatCommand(std::move(devicePath), eject.value_or(false)),
                      [&](std::string_view line) {
                          output.append(line);
                          output += '\n';
                      },
                      {.withStandardError = true});
    if (!run) {
        if (run.error().starts_with("failed to start helper: ")) {
            // The start error itself is not shown: the detail is the helper's output, and
            // there is none. Kept because callers and the tests expect exactly "format failed: ".
            return std::unexpected(std::string("format failed: "));
        }
        return std::unexpected("format failed: " + formatFailureDetail(output));
    }
    return {};
}
