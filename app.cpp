#include "app.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/subprocess.h"
#include "base/sysfs.h"
#include "base/text.h"

namespace {

/// Entry names of `path` in byte order, or "open <path>: <reason>" / "readdir <path>: <reason>".
std::expected<std::vector<std::string>, std::string> readDirNames(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return std::unexpected("open " + path + ": " + ec.message());
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return std::unexpected("readdir " + path + ": " + ec.message());
    }
    std::ranges::sort(names);  // std::string compares bytes
    return names;
}

}  // namespace

void to_json(nlohmann::json& j, const DriveRecord& r) {
    j = nlohmann::json{{"blockDevice", r.blockDevice},
                       {"devicePath", r.devicePath},
                       {"manufacturer", r.manufacturer},
                       {"product", r.product},
                       {"vendor", r.vendor},
                       {"capacity", r.capacity},
                       {"format", r.format}};
}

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
    options.filters = {{"ISO Files", "*.iso"}};
    auto chosen = shell::openFileDialog(ctx, options);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    if (chosen->size() != 1) {
        return std::string{};
    }
    return chosen->front();
}

// ---------------------------------------------------------------------------------------------
// The helper tool's output, drive capacities and the lsblk query.

namespace {

constexpr const char* kHelperPath = "/usr/local/bin/vantelio-helper";

/// Longest stdout line of the helper tool that is still scanned for progress, terminator excluded.
constexpr std::size_t kMaxLine = 64 * 1024;

/// A blank as scanf skips it, whatever the process locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// Splits a stream into lines: LF ends a line, a CR before it is dropped, the last line may lack
/// its LF. A line longer than kMaxLine ends the delivery of lines: feed() then ignores the rest,
/// which the caller still reads to its end so that the writer never blocks on a full pipe.
class LineSplitter {
  public:
    template <class OnLine>
    void feed(std::string_view data, OnLine&& onLine) {
        if (overlong_) {
            return;
        }
        pending_.append(data);
        std::size_t start = 0;
        for (;;) {
            std::size_t lf = pending_.find('\n', start);
            if (lf == std::string::npos) {
                break;
            }
            if (lf - start > kMaxLine) {
                overlong_ = true;
                pending_.clear();
                return;
            }
            onLine(withoutCR(std::string_view(pending_).substr(start, lf - start)));
            start = lf + 1;
        }
        pending_.erase(0, start);
        if (pending_.size() > kMaxLine) {
            overlong_ = true;
            pending_.clear();
        }
    }

    template <class OnLine>
    void finish(OnLine&& onLine) {
        if (!overlong_ && !pending_.empty()) {
            onLine(withoutCR(pending_));
        }
        pending_.clear();
    }

  private:
    static std::string_view withoutCR(std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }

    std::string pending_;
    bool overlong_ = false;
};

/// The figure of a "PROGRESS:" line as scanf("PROGRESS:%d") reads it: blanks skipped, an
/// optional sign, digits, anything after ignored; 0 when no number can be read (or it does not
/// fit an int). Nothing for any other line.
std::optional<int> progressOf(std::string_view line) {
    constexpr std::string_view prefix = "PROGRESS:";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    if (!line.empty() && line.front() == '+') {
        line.remove_prefix(1);
        if (line.empty() || line.front() < '0' || line.front() > '9') {
            return 0;
        }
    }
    int value = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), value).ec != std::errc{}) {
        return 0;
    }
    return value;
}

std::string capacityOf(const std::string& sizeText) {
    // A base-10 signed 64-bit integer filling the whole text, else 0.
    std::string_view digits = sizeText;
    if (digits.starts_with('+') && !digits.starts_with("+-")) {
        digits.remove_prefix(1);
    }
    std::int64_t sectors = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sectors);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        sectors = 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(sectors) * 512 / 1e9);
    return text;
}

}  // namespace

std::string lsblkFormat(const std::string& devicePath) {
    auto run = base::runCollecting({"lsblk", "-f", "-o", "FSTYPE", devicePath, "--noheadings"});
    std::string output;
    std::string failure;
    if (!run) {
        failure = run.error().text;
    } else {
        output = std::move(run->output);
        if (!run->outcome) {
            failure = run->outcome.error();
        }
    }
    if (!failure.empty()) {
        std::printf("unable to obtain format of drive: %s", failure.c_str());
        std::fflush(stdout);
    }
    return base::trim(output);
}

std::expected<std::optional<std::vector<DriveRecord>>, std::string> listUSBUnder(
    const std::string& blockClassDir) {
    auto names = readDirNames(blockClassDir);
    if (!names) {
        return std::unexpected(names.error());
    }
    std::optional<std::vector<DriveRecord>> drives;
    for (const auto& name : *names) {
        const std::string entry = blockClassDir + "/" + name;
        // A drive unplugged halfway through leaves links that no longer resolve and attributes
        // that no longer read: it is skipped or listed with what could be read.
        char* resolved = ::realpath(entry.c_str(), nullptr);
        if (!resolved) {
            continue;
        }
        const std::string real = resolved;
        std::free(resolved);
        if (!base::isUSBAttached(real)) {
            continue;
        }
        struct stat st;
        if (::stat((entry + "/partition").c_str(), &st) == 0) {
            continue;
        }

        DriveRecord drive;
        drive.blockDevice = name;
        drive.devicePath = "/dev/" + name;
        if (const auto usb = base::findUSBInfo(real)) {
            drive.manufacturer = base::readFile(*usb + "/manufacturer").value_or("");
            drive.product = base::readFile(*usb + "/product").value_or("");
            drive.vendor = base::readFile(*usb + "/idVendor").value_or("");
        }
        drive.format = lsblkFormat(drive.devicePath);
        drive.capacity = capacityOf(base::readFile(entry + "/size").value_or(""));
        if (!drives) {
            drives.emplace();
        }
        drives->push_back(std::move(drive));
    }
    return drives;
}

std::expected<std::optional<std::vector<DriveRecord>>, std::string> App::ListUSB() {
    return listUSBUnder("/sys/class/block");
}

std::expected<void, std::string> App::BurnISO(std::string imagePath, std::string devicePath,
                                              bool reformat) {
    std::vector<std::string> argv{"pkexec", kHelperPath, "burn", std::move(imagePath),
                                  std::move(devicePath)};
    if (reformat) {
        argv.emplace_back("--format");
    }
    auto child = base::Subprocess::start(argv);
    if (!child) {
        if (child.error().kind == base::StartError::Kind::setup) {
            return std::unexpected(child.error().text);  // the pipe's own error, unchanged
        }
        return std::unexpected("failed to start helper: " + child.error().text);
    }

    // Events go out from this thread, one line at a time, in the order the tool printed them.
    auto onLine = [this](std::string_view line) {
        if (auto progress = progressOf(line)) {
            shell::emitEvent(ctx, "burn:progress", nlohmann::json::array_t{*progress});
        }
    };
    LineSplitter lines;
    child->readOutput([&](std::string_view data) { lines.feed(data, onLine); });
    lines.finish(onLine);
    return child->wait();
}

std::expected<void, std::string> App::FormatUSB(std::string devicePath) {
    auto run = base::runCollecting({"pkexec", kHelperPath, "format", std::move(devicePath)},
                                   {.stderrToOutput = true});
    if (!run) {
        // The start error itself is not shown: the detail is the tool's output, and there is none.
        return std::unexpected(std::string("format failed: "));
    }
    if (!run->outcome) {
        return std::unexpected("format failed: " + base::trim(run->output));
    }
    return {};
}
