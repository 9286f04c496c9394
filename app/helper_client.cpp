#include "app/helper_client.h"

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

std::vector<std::string> burnCommand(std::string imagePath, std::string devicePath, bool reformat) {
    std::vector<std::string> argv{"pkexec", kHelperPath, "burn", std::move(imagePath),
                                  std::move(devicePath)};
    if (reformat) {
        argv.emplace_back("--format");
    }
    return argv;
}

std::vector<std::string> formatCommand(std::string devicePath) {
    return {"pkexec", kHelperPath, "format", std::move(devicePath)};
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

std::optional<HelperLine> parseHelperLine(std::string_view line) {
    if (auto progress = progressOf(line)) {
        return HelperLine{HelperLine::Kind::progress, *progress, {}};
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

std::expected<void, std::string> runHelper(const std::vector<std::string>& argv,
                                           const std::function<void(std::string_view)>& onLine) {
    auto child = base::Subprocess::start(argv);
    if (!child) {
        if (child.error().kind == base::StartError::Kind::setup) {
            return std::unexpected(std::move(child.error().text));
        }
        return std::unexpected("failed to start helper: " + child.error().text);
    }
    LineSplitter lines(onLine);
    child->readOutput([&](std::string_view data) { lines.feed(data); });
    lines.finish();
    return child->wait();
}
