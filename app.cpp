#include "app.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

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
// Child processes: argv vectors through posix_spawnp (no shell), close-on-exec on every
// descriptor we open, /dev/null for what the child must not read or write, and one place that
// turns a wait status into the outcome text.

namespace {

constexpr const char* kHelperPath = "/usr/local/bin/vantelio-helper";

/// Longest stdout line of the helper tool that is still scanned for progress, terminator excluded.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string errnoText(int err) {
    return std::system_category().message(err);  // strerror_r underneath: thread-safe
}

/// Move-only owner of a file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::expected<Pipe, std::string> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected("pipe: " + errnoText(errno));
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::expected<Fd, std::string> openNull() {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected("open /dev/null: " + errnoText(errno));
    }
    return Fd(fd);
}

/// Starts argv[0], found through PATH, with `in`, `out` and `err` as its descriptors 0, 1 and 2
/// and nothing else open. The error text is "<program>: <reason>" when it cannot start.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, int in, int out,
                                        int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // Descriptors opened elsewhere in the process without close-on-exec stay out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with no blocked signals and SIGPIPE at its default, whatever this
    // process (a GUI toolkit, a test runner) did to its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp reports a failed exec (ENOENT when the program is not on PATH) as its own
    // result, so a missing program never looks like a child that exited with 127.
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::unexpected(argv[0] + ": " + errnoText(rc));
    }
    return pid;
}

/// Waits for `pid` (and only it) to exit. Nothing for a clean exit; otherwise "exit status N" or
/// "signal: <description>", either possibly followed by " (core dumped)".
std::expected<void, std::string> waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // Not ours to reap any more (SIGCHLD ignored, say): the exit status is lost, and a
            // lost status is not a success.
            return std::unexpected("wait: " + errnoText(errno));
        }
    }
    std::string text;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) {
            return {};
        }
        text = "exit status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        const char* description = ::sigdescr_np(WTERMSIG(status));
        std::string name = description ? description : "signal " + std::to_string(WTERMSIG(status));
        std::ranges::transform(name, name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        text = "signal: " + name;
    } else {
        text = "wait status " + std::to_string(status);
    }
    if (WIFSIGNALED(status) && WCOREDUMP(status)) {
        text += " (core dumped)";
    }
    return std::unexpected(std::move(text));
}

/// Hands each chunk read from `fd` to `onChunk` until end of file. Read errors end the reading.
template <class OnChunk>
void readChunks(int fd, OnChunk&& onChunk) {
    std::array<char, 16 * 1024> chunk;
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        onChunk(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
}

/// A started child whose standard output (and maybe error) this process reads.
struct Reading {
    pid_t pid;
    Fd output;
};

/// Where starting a child went wrong: setting up its descriptors, or the start itself.
struct StartError {
    bool spawnFailed;  ///< false: the pipe or /dev/null could not be set up
    std::string text;
};

/// Starts argv with stdin from /dev/null and its standard output to a pipe that the caller
/// reads; standard error goes to the same pipe when `withStderr`, otherwise to /dev/null.
std::expected<Reading, StartError> startReading(const std::vector<std::string>& argv,
                                                bool withStderr) {
    auto null = openNull();
    if (!null) {
        return std::unexpected(StartError{false, null.error()});
    }
    auto pipe = makePipe();
    if (!pipe) {
        return std::unexpected(StartError{false, pipe.error()});
    }
    auto pid =
        spawn(argv, null->get(), pipe->write.get(), withStderr ? pipe->write.get() : null->get());
    if (!pid) {
        return std::unexpected(StartError{true, pid.error()});
    }
    // The child holds the only write end now: end of file when it is done.
    return Reading{*pid, std::move(pipe->read)};
}

struct Collected {
    std::expected<void, std::string> outcome;
    std::string output;
};

/// Runs argv to completion with stdin from /dev/null, collecting its standard output, and its
/// standard error too when `withStderr` (otherwise that goes to /dev/null). The error is the
/// text of a failed set-up or start.
std::expected<Collected, std::string> runCollecting(const std::vector<std::string>& argv,
                                                    bool withStderr) {
    auto child = startReading(argv, withStderr);
    if (!child) {
        return std::unexpected(child.error().text);
    }
    Collected result;
    readChunks(child->output.get(), [&](std::string_view data) { result.output.append(data); });
    result.outcome = waitFor(child->pid);
    return result;
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return std::string(s);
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
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line.front()))) {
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

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

/// The path without its last element, as lexical path handling gives it: "/a/b" → "/a",
/// "/a" → "/", "a" → "".
std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    path.erase(slash);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.empty() ? "/" : path;
}

}  // namespace

std::string readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return "";
    }
    std::string contents;
    std::array<char, 4096> chunk;
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return "";  // e.g. a directory, or a device that went away
        }
        if (n == 0) {
            break;
        }
        contents.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return trim(contents);
}

std::string findUSBInfo(const std::string& path) {
    // Stops at "/" and, for a relative path, once no element is left.
    for (std::string dir = path; !dir.empty() && dir != "/"; dir = parentOf(dir)) {
        if (exists(dir + "/idVendor")) {
            return dir;
        }
    }
    return "";
}

std::string lsblkFormat(const std::string& devicePath) {
    auto run = runCollecting({"lsblk", "-f", "-o", "FSTYPE", devicePath, "--noheadings"},
                             /*withStderr=*/false);
    std::string output;
    std::string failure;
    if (!run) {
        failure = run.error();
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
    return trim(output);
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
        if (real.find("/usb") == std::string::npos) {
            continue;
        }
        if (exists(entry + "/partition")) {
            continue;
        }
        const std::string usb = findUSBInfo(real);

        DriveRecord drive;
        drive.blockDevice = name;
        drive.devicePath = "/dev/" + name;
        if (!usb.empty()) {
            drive.manufacturer = readFile(usb + "/manufacturer");
            drive.product = readFile(usb + "/product");
            drive.vendor = readFile(usb + "/idVendor");
        }
        drive.format = lsblkFormat(drive.devicePath);
        drive.capacity = capacityOf(readFile(entry + "/size"));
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
    auto child = startReading(argv, /*withStderr=*/false);
    if (!child) {
        if (!child.error().spawnFailed) {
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
    readChunks(child->output.get(), [&](std::string_view data) { lines.feed(data, onLine); });
    lines.finish(onLine);
    child->output.reset();
    return waitFor(child->pid);
}

std::expected<void, std::string> App::FormatUSB(std::string devicePath) {
    auto run = runCollecting({"pkexec", kHelperPath, "format", std::move(devicePath)},
                             /*withStderr=*/true);
    if (!run) {
        // The start error itself is not shown: the detail is the tool's output, and there is none.
        return std::unexpected(std::string("format failed: "));
    }
    if (!run->outcome) {
        return std::unexpected("format failed: " + trim(run->output));
    }
    return {};
}
