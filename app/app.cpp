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

std::expected<void, std::string> App::BurnISO(std::string imagePath, std::string devicePath,
                                              bool reformat) {
    ++burnsInFlight_;
    struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
    } done{burnsInFlight_};
    // Events go out from this thread, one line at a time, in the order the helper printed them.
    return runHelper(
        burnCommand(std::move(imagePath), std::move(devicePath), reformat),
        [this](std::string_view text) {
            auto line = parseHelperLine(text);
            if (!line) {
                return;
            }
            switch (line->kind) {
                case HelperLine::Kind::progress:
                    shell::emitEvent(ctx, "burn:progress", nlohmann::json::array_t{line->progress});
                    break;
                case HelperLine::Kind::phase:
                    shell::emitEvent(ctx, "burn:phase", nlohmann::json::array_t{line->text});
                    break;
                case HelperLine::Kind::error:
                    shell::emitEvent(ctx, "burn:error", nlohmann::json::array_t{line->text});
                    break;
            }
        });
}

std::expected<void, std::string> App::FormatUSB(std::string devicePath) {
    auto run = base::runCollecting(formatCommand(std::move(devicePath)), {.stderrToOutput = true});
    if (!run) {
        // The start error itself is not shown: the detail is the helper's output, and there is
        // none. Kept because callers and the tests expect exactly "format failed: ".
        return std::unexpected(std::string("format failed: "));
    }
    if (!run->outcome) {
        return std::unexpected("format failed: " + formatFailureDetail(run->output));
    }
    return {};
}
