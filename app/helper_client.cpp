#include "app/helper_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/subprocess.h"
#include "base/text.h"

namespace {

/// A blank as scanf skips it, whatever the process locale.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// Splits a stream into lines (see runHelper). After an overlong line, feed() ignores the rest.
class LineSplitter {
  public:
    explicit LineSplitter(std::function<void(std::string_view)> onLine)
        : onLine_(std::move(onLine)) {}

    void feed(std::string_view data) {
        if (overlong_) {
            return;
        }
        pending_.append(data);
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending_.find('\n', start)) != std::string::npos;
             start = lf + 1) {
            if (lf - start > kMaxHelperLine) {
                giveUp();
                return;
            }
            deliver(std::string_view(pending_).substr(start, lf - start));
        }
        pending_.erase(0, start);
        if (pending_.size() > kMaxHelperLine) {
            giveUp();
        }
    }

    void finish() {
        if (!overlong_ && !pending_.empty()) {
            deliver(pending_);
        }
        pending_.clear();
    }

  private:
    void deliver(std::string_view line) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        onLine_(line);
    }
    void giveUp() {
        overlong_ = true;
        pending_.clear();
    }

    std::function<void(std::string_view)> onLine_;
    std::string pending_;
    bool overlong_ = false;
};

}  // namespace

std::vector<std::string> burnCommand(std::string imagePath, std::string devicePath, bool reformat,
                                     bool eject) {
    std::vector<std::string> argv{"pkexec", kHelperPath, "burn", std::move(imagePath),
                                  std::move(devicePath)};
    if (reformat) {
        argv.emplace_back("--format");
    }
    if (eject) {
        argv.emplace_back("--eject");
    }
    return argv;
}

std::vector<std::string> formatCommand(std::string devicePath, bool eject) {
    std::vector<std::string> argv{"pkexec", kHelperPath, "format", std::move(devicePath)};
    if (eject) {
        argv.emplace_back("--eject");
    }
    return argv;
}

std::vector<std::string> saveCommand(std::string devicePath, std::string outputPath,
                                     bool usedOnly) {
    std::vector<std::string> argv{"pkexec", kHelperPath, "save", std::move(devicePath),
                                  std::move(outputPath)};
    if (usedOnly) {
        argv.emplace_back("--used-only");
    }
    return argv;
}

// scanf's reading (0 for no figure, no clamping) is kept: callers and the tests rely on it.
std::optional<int> progressOf(std::string_view line) {
    constexpr std::string_view prefix = "PROGRESS:";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    while (!line.empty() && isBlank(line.front())) {
        line.remove_prefix(1);
    }
    if (line.starts_with('+')) {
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

namespace {

/// "<bytes per second> <seconds left>" of a RATE line, both whole numbers, the second -1 when
/// not known.
std::optional<HelperLine> rateLine(std::string_view rest) {
    HelperLine line{HelperLine::Kind::rate, 0, {}};
    const char* end = rest.data() + rest.size();
    auto speed = std::from_chars(rest.data(), end, line.bytesPerSecond);
    if (speed.ec != std::errc{} || speed.ptr == end || *speed.ptr != ' ') {
        return std::nullopt;
    }
    auto left = std::from_chars(speed.ptr + 1, end, line.secondsLeft);
    if (left.ec != std::errc{} || left.ptr != end || line.secondsLeft < -1) {
        return std::nullopt;
    }
    return line;
}

}  // namespace

std::optional<HelperLine> parseHelperLine(std::string_view line) {
    if (auto progress = progressOf(line)) {
        return HelperLine{HelperLine::Kind::progress, *progress, {}};
    }
    if (line.starts_with("EJECT:")) {
        std::string rest = base::trim(line.substr(6));
        if (rest == "done") {
            return HelperLine{HelperLine::Kind::eject, 0, {}, true};
        }
        constexpr std::string_view failed = "failed ";
        if (rest.starts_with(failed) && rest.size() > failed.size()) {
            return HelperLine{HelperLine::Kind::eject, 0, base::trim(rest.substr(failed.size()))};
        }
        return std::nullopt;
    }
    if (line.starts_with("RATE:")) {
        return rateLine(base::trim(line.substr(5)));
    }
    constexpr std::pair<std::string_view, HelperLine::Kind> kTexts[] = {
        {"PHASE:", HelperLine::Kind::phase},
        {"ERROR:", HelperLine::Kind::error},
    };
    for (const auto& [prefix, kind] : kTexts) {
        if (line.starts_with(prefix)) {
            std::string text = base::trim(line.substr(prefix.size()));
            if (text.empty()) {
                return std::nullopt;
            }
            return HelperLine{kind, 0, std::move(text)};
        }
    }
    return std::nullopt;
}

std::string formatFailureDetail(std::string_view output) {
    std::optional<std::string> reason;
    LineSplitter lines([&](std::string_view line) {
        auto parsed = parseHelperLine(line);
        if (!reason && parsed && parsed->kind == HelperLine::Kind::error) {
            reason = std::move(parsed->text);
        }
    });
    lines.feed(output);
    lines.finish();
    return reason ? *reason : base::trim(output);
}

bool StopChannels::stopAll() {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) {
        // A helper that has already ended answers EPIPE, never SIGPIPE; a full channel (a
        // helper that reads nothing) does not block the caller.
        (void)::send(fd, kStopLine.data(), kStopLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return !fds_.empty();
}

void StopChannels::add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
}

void StopChannels::remove(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
}

std::expected<void, std::string> runHelper(const std::vector<std::string>& argv,
                                           const std::function<void(std::string_view)>& onLine,
                                           const HelperRun& how) {
    auto child = base::Subprocess::start(
        argv, {.stderrToOutput = how.withStandardError, .inputChannel = how.stops != nullptr});
    if (!child) {
        if (child.error().kind == base::StartError::Kind::setup) {
            return std::unexpected(std::move(child.error().text));
        }
        return std::unexpected("failed to start helper: " + child.error().text);
    }
    // Registered only while the channel is open: wait() closes it.
    struct Registration {
        StopChannels* stops;
        int fd;
        Registration(StopChannels* s, int f) : stops(s), fd(f) {
            if (stops) {
                stops->add(fd);
            }
        }
        ~Registration() {
            if (stops) {
                stops->remove(fd);
            }
        }
    };
    std::optional<Registration> registered;
    registered.emplace(how.stops, child->input());
    LineSplitter lines(onLine);
    child->readOutput([&](std::string_view data) { lines.feed(data); });
    lines.finish();
    registered.reset();
    return child->wait();
}
