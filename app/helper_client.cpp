/*
 * Builds the argument vectors that start the helper through pkexec, runs it, and turns the text it
 * prints into HelperLine values. Output arrives in chunks of any size: runHelper feeds them to a
 * LineSplitter, which passes whole lines to the caller's callback. parseHelperLine decodes one
 * line at a time and keeps nothing between lines; it peels off a drive prefix, then leaves the
 * rest to smaller parsers that answer nullopt for malformed text. StopChannels is what threads
 * share: runHelper enters the child's input there and takes it out before wait() closes it.
 */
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
    // The range covers codes 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// Splits a stream into lines (see runHelper). After an overlong line, feed() ignores the rest.
class LineSplitter {
  public:
    explicit LineSplitter(std::function<void(std::string_view)> onLine)
        : onLine_(std::move(onLine)) {}

    // A chunk may cut a line anywhere, so the unfinished tail waits in pending_: "ab\ncd" delivers
    // "ab" and keeps "cd", and a later "e\n" delivers "cde". The view given to the callback points
    // into pending_, so it is valid only during that call and the callback must copy what it
    // keeps.
    void feed(std::string_view data) {
        if (overlong_) {
            return;
        }
        pending_.append(data);
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending_.find('\n', start)) != std::string::npos;
             start = lf + 1) {
            // A CR before the LF still counts here, as deliver() strips it later. Lines already
            // delivered from the same chunk stand.
            if (lf - start > kMaxHelperLine) {
                giveUp();
                return;
            }
            deliver(std::string_view(pending_).substr(start, lf - start));
        }
        pending_.erase(0, start);
        // The unfinished tail has the same limit, so output with no LF cannot make pending_ grow
        // from call to call.
        if (pending_.size() > kMaxHelperLine) {
            giveUp();
        }
    }

    // Call this once the stream has ended. Output that ends in LF leaves pending_ empty, so no
    // extra empty line is delivered.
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
    // Nothing sets overlong_ back to false, so a splitter serves one stream.
    void giveUp() {
        overlong_ = true;
        pending_.clear();
    }

    std::function<void(std::string_view)> onLine_;
    std::string pending_;
    bool overlong_ = false;
};

}  // namespace

// Each path stays one element of the vector, with no quoting added, whatever blanks it holds.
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

std::vector<std::string> burnCommand(std::string imagePath, std::vector<std::string> devicePaths,
                                     bool reformat, bool eject) {
    std::vector<std::string> argv{"pkexec", kHelperPath, "burn", std::move(imagePath)};
    // The vector was taken by value, so its strings can be moved out without touching a list the
    // caller passed as a copy.
    for (auto& device : devicePaths) {
        argv.push_back(std::move(device));
    }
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
    // from_chars reads a minus sign but no plus, so the plus is dropped here. The digit check
    // keeps "+-5" from being read as -5; it gives 0.
    if (line.starts_with('+')) {
        line.remove_prefix(1);
        if (line.empty() || line.front() < '0' || line.front() > '9') {
            return 0;
        }
    }
    int value = 0;
    // Reading stops at the first character that is no digit, so "PROGRESS: 42%" gives 42. A
    // negative figure is returned as it is.
    if (std::from_chars(line.data(), line.data() + line.size(), value).ec != std::errc{}) {
        return 0;
    }
    return value;
}

namespace {

bool fieldName(std::string_view name) {
    // all_of is true for an empty range, hence the separate check for an empty name.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

/// "code=<code> name=value ...", or nothing when any part is not of that form.
std::optional<HelperCode> parseHelperCode(std::string_view tail) {
    HelperCode out;
    bool first = true;
    while (!tail.empty()) {
        // One space separates pairs. Two in a row produce an empty pair, which has no '=' and so
        // rejects the whole tail.
        const auto space = tail.find(' ');
        const std::string_view pair = tail.substr(0, space);
        tail = space == std::string_view::npos ? std::string_view{} : tail.substr(space + 1);
        // Only the first '=' separates: "a=b=c" has the name "a" and the escaped value "b=c".
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || !fieldName(pair.substr(0, equals))) {
            return std::nullopt;
        }
        auto value = base::percentUnescape(pair.substr(equals + 1));
        if (!value) {
            return std::nullopt;
        }
        std::string name(pair.substr(0, equals));
        // The code must come first and must not be empty. Later pairs keep their order and
        // duplicates, and a second "code" is stored as an ordinary field.
        if (first) {
            if (name != "code" || value->empty()) {
                return std::nullopt;
            }
            out.code = std::move(*value);
            first = false;
        } else {
            out.fields.emplace_back(std::move(name), std::move(*value));
        }
    }
    // Still set only when the tail was empty and the loop never ran.
    if (first) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

// "Disk full\tcode=no_space need=10" gives "Disk full", the code "no_space" and one field, need =
// "10". If the tail does not parse, the text after the TAB stays in the sentence, so the user
// still sees it.
std::pair<std::string, HelperCode> splitHelperCode(std::string_view rest) {
    const auto tab = rest.find('\t');
    if (tab != std::string_view::npos) {
        std::string_view tail = rest.substr(tab + 1);
        // parseHelperCode splits only at spaces, so a trailing CR would otherwise reach the last
        // value.
        while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\r')) {
            tail.remove_suffix(1);
        }
        if (auto code = parseHelperCode(tail)) {
            return {base::trim(rest.substr(0, tab)), std::move(*code)};
        }
    }
    return {base::trim(rest), {}};
}

namespace {

/// A whole integer that is all of `text` (an optional minus sign, digits).
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars is content with a leading number, so the end is compared too: "12x" is refused,
    // as is a value beyond 64 bits.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// "<device> <rest>": the device (a path with no blank) and what follows its one space.
std::optional<std::pair<std::string_view, std::string_view>> deviceAndRest(std::string_view text) {
    // Only one space is consumed. A second one stays in the rest, where parseResult trims it but
    // parseJobLine would match no prefix.
    const auto space = text.find(' ');
    if (space == 0 || space == std::string_view::npos || !text.starts_with('/')) {
        return std::nullopt;
    }
    return std::pair{text.substr(0, space), text.substr(space + 1)};
}

std::optional<HelperLine> parseResult(std::string_view text) {
    auto parts = deviceAndRest(text);
    if (!parts) {
        return std::nullopt;
    }
    HelperLine line{HelperLine::Kind::result, 0, {}};
    line.device = std::string(parts->first);
    const std::string rest = base::trim(parts->second);
    constexpr std::string_view failed = "failed ";
    if (rest == "ok") {
        line.result = HelperLine::Result::ok;
    } else if (rest == "stopped") {
        line.result = HelperLine::Result::stopped;
    } else if (rest.starts_with(failed)) {
        auto status = wholeNumber(base::trim(std::string_view(rest).substr(failed.size())));
        // Zero would mean success, so a failure must carry a status from 1 to 255.
        if (!status || *status <= 0 || *status > 255) {
            return std::nullopt;
        }
        line.result = HelperLine::Result::failed;
        line.status = static_cast<int>(*status);
    } else {
        return std::nullopt;
    }
    return line;
}

std::optional<HelperLine> parseRate(std::string_view text) {
    const std::string rest = base::trim(text);
    const auto space = rest.find(' ');
    if (space == std::string::npos) {
        return std::nullopt;
    }
    auto rate = wholeNumber(std::string_view(rest).substr(0, space));
    // The trim allows extra blanks between the numbers, while a third number makes this one fail:
    // "30 5" is not a whole integer.
    auto left = wholeNumber(base::trim(std::string_view(rest).substr(space + 1)));
    if (!rate || !left || *rate < 0 || *left < -1) {
        return std::nullopt;
    }
    HelperLine line{HelperLine::Kind::rate, 0, {}};
    line.bytesPerSecond = *rate;
    line.secondsLeft = *left;
    return line;
}

// Declared ahead because parseHelperLine calls it; the later unnamed namespace is the same one, so
// this is the function defined there.
std::optional<HelperLine> parseJobLine(std::string_view line);

}  // namespace

std::optional<HelperLine> parseHelperLine(std::string_view line) {
    if (line.starts_with("DRIVE:")) {
        auto parts = deviceAndRest(line.substr(6));
        if (!parts) {
            return std::nullopt;
        }
        // Going to parseJobLine, not back to parseHelperLine, refuses a second "DRIVE:" or a
        // "RESULT:" after the prefix. "DRIVE:/dev/sdb PROGRESS:40" becomes progress 40 for
        // /dev/sdb.
        auto inner = parseJobLine(parts->second);
        if (!inner) {
            return std::nullopt;
        }
        inner->device = std::string(parts->first);
        // parseJobLine fills raw only for errors and failed ejects; for other kinds it stays
        // empty.
        if (!inner->raw.empty()) {
            inner->raw = std::string(line);  // the line as printed, with its drive
        }
        return inner;
    }
    if (line.starts_with("RESULT:")) {
        return parseResult(line.substr(7));
    }
    return parseJobLine(line);
}

namespace {

std::optional<HelperLine> parseJobLine(std::string_view line) {
    if (line.starts_with("RATE:")) {
        return parseRate(line.substr(5));
    }
    // progressOf answers for any line with its prefix, so "PROGRESS:abc" is reported as progress
    // 0, not ignored.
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
            auto [reason, code] = splitHelperCode(std::string_view(rest).substr(failed.size()));
            if (reason.empty()) {
                return std::nullopt;
            }
            return HelperLine{HelperLine::Kind::eject, 0, std::move(reason), false, std::move(code),
                              std::string(line)};
        }
        return std::nullopt;
    }
    if (line.starts_with("ERROR:")) {
        auto [reason, code] = splitHelperCode(line.substr(6));
        // A code without a sentence, as in "ERROR:\tcode=x", is refused, since text must not be
        // empty.
        if (reason.empty()) {
            return std::nullopt;
        }
        return HelperLine{HelperLine::Kind::error, 0, std::move(reason), false, std::move(code),
                          std::string(line)};
    }
    if (line.starts_with("PHASE:")) {
        std::string text = base::trim(line.substr(6));
        if (text.empty()) {
            return std::nullopt;
        }
        // The word is not checked against a list, so a new phase name gets through to the caller.
        return HelperLine{HelperLine::Kind::phase, 0, std::move(text)};
    }
    return std::nullopt;
}

}  // namespace

std::string formatFailureDetail(std::string_view output) {
    std::optional<std::string> reason;
    LineSplitter lines([&](std::string_view line) {
        auto parsed = parseHelperLine(line);
        // The first error line wins; one with a drive prefix counts too.
        if (!reason && parsed && parsed->kind == HelperLine::Kind::error) {
            reason = std::move(parsed->text);
        }
    });
    lines.feed(output);
    lines.finish();
    return reason ? *reason : base::trim(output);
}

bool StopChannels::stopAll() {
    // The lock is held while sending, so remove() cannot return, and the descriptor cannot then be
    // closed and reused, in the middle of the loop.
    std::lock_guard lock(mutex_);
    for (int fd : fds_) {
        // A helper that has already ended answers EPIPE, never SIGPIPE; a full channel (a
        // helper that reads nothing) does not block the caller.
        (void)::send(fd, kStopLine.data(), kStopLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // True means that a channel was registered, not that the line arrived: the results of send are
    // dropped.
    return !fds_.empty();
}

void StopChannels::add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
}

void StopChannels::remove(int fd) {
    std::lock_guard lock(mutex_);
    // Removes every equal entry, and does nothing when `fd` is not listed.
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
    // Optional so that it can end before wait(). Declared after `child`, it is also destroyed
    // first if a callback throws.
    std::optional<Registration> registered;
    // Built in place: a temporary would run its destructor and unregister the channel at once.
    registered.emplace(how.stops, child->input());
    LineSplitter lines(onLine);
    child->readOutput([&](std::string_view data) { lines.feed(data); });
    lines.finish();
    registered.reset();
    return child->wait();
}
