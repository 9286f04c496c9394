/*
 * Runs a child process from start to reaped status. start() prepares the descriptors, signal
 * settings and argument arrays in the parent, spawns, and hands back a Subprocess that owns the
 * pid, the read end of the output pipe and, if asked for, one end of a socket pair. readOutput()
 * drains the pipe, then wait() closes both descriptors, reaps the child and turns its status into
 * a result; runCollecting() does these in that order. A pid_ of -1 marks an object with no child
 * left to reap or signal.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/text.h"

extern char** environ;

namespace base {
namespace {

/// posix_spawn's two attribute objects, destroyed at the end of the scope.
struct SpawnAttributes {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttributes() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The init calls may allocate memory inside these objects, so a member-by-member copy would be
    // destroyed twice.
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

/// A close-on-exec copy of `fd` numbered `floor` or above. The child's descriptors are set up by
/// dup2 onto 0 .. floor-1; with every source at floor or above, no dup2 overwrites a source that
/// a later one still needs, and none is a dup2 onto itself (which would keep close-on-exec).
std::expected<Fd, std::string> copyAbove(int fd, int floor) {
    // fcntl picks the lowest free number at or above floor, so several copies get different
    // numbers without any bookkeeping here.
    Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, floor));
    if (!copy) {
        return std::unexpected("descriptor " + std::to_string(fd) + ": " + errnoText(errno));
    }
    return copy;
}

std::unexpected<StartError> setupError(std::string text) {
    return std::unexpected(StartError{StartError::Kind::setup, std::move(text)});
}

}  // namespace

std::vector<std::string> systemToolEnvironment() {
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
}

// On Linux, status 256 gives "exit status 1", 9 gives "signal: killed", and 139 (128 for the core
// dump plus signal 11) gives "signal: segmentation fault (core dumped)".
std::string describeWaitStatus(int status) {
    std::string text;
    if (WIFEXITED(status)) {
        text = "exit status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        // Null for a number without a description; the text then reads like "signal: signal 40".
        const char* description = ::sigdescr_np(WTERMSIG(status));
        std::string name = description ? description : "signal " + std::to_string(WTERMSIG(status));
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        text = "signal: " + name;
        if (WCOREDUMP(status)) {
            text += " (core dumped)";
        }
    } else {
        text = "wait status " + std::to_string(status);  // stopped or continued: not asked for
    }
    return text;
}

std::expected<Subprocess, StartError> Subprocess::start(const std::vector<std::string>& argv,
                                                        const SpawnOptions& options) {
    if (argv.empty()) {
        return std::unexpected(StartError{StartError::Kind::program, "no program given"});
    }
    // posix_spawn, used when an environment is given, does not search PATH: a bare name would be
    // taken relative to the current directory.
    if (options.environment && !argv[0].starts_with('/')) {
        return std::unexpected(
            StartError{StartError::Kind::program, argv[0] + ": not an absolute path"});
    }

    // Every source descriptor sits above the child's last target (2 + number of passed ones).
    const int floor = 3 + static_cast<int>(options.passFds.size());
    // Opened for reading and writing because the one descriptor can serve as both standard input
    // and standard error.
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) {
        return setupError("open /dev/null: " + errnoText(errno));
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return setupError("pipe: " + errnoText(errno));
    }
    // Owned from here on, so each early return below closes both ends.
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    Fd ourInput, theirInput;
    if (options.inputChannel) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return setupError("socketpair: " + errnoText(errno));
        }
        ourInput.reset(pair[0]);
        theirInput.reset(pair[1]);
    }
    // With two passed descriptors floor is 5: the child's targets are 0 to 4, and each copy made
    // here is numbered 5 or higher.
    auto nullHigh = copyAbove(null.get(), floor);
    auto writeHigh = copyAbove(writeEnd.get(), floor);
    if (!nullHigh || !writeHigh) {
        return setupError(nullHigh ? writeHigh.error() : nullHigh.error());
    }
    std::optional<Fd> inputHigh;
    if (theirInput) {
        auto copy = copyAbove(theirInput.get(), floor);
        if (!copy) {
            return setupError(copy.error());
        }
        inputHigh = std::move(*copy);
        // The copy replaces it. That copy closes when start() returns, which leaves the child's
        // end open only on the child's side, so a child that is gone can be noticed through
        // ourInput.
        theirInput.reset();
    }
    null.reset();
    writeEnd.reset();
    std::vector<Fd> passHigh;
    // Only copies are owned here; the caller's descriptors stay open whether start() succeeds or
    // fails.
    for (int fd : options.passFds) {
        auto copy = copyAbove(fd, floor);
        if (!copy) {
            return setupError(copy.error());
        }
        passHigh.push_back(std::move(*copy));
    }

    SpawnAttributes spawn;
    // The child runs these actions in the order they are added. A descriptor made by dup2 has no
    // close-on-exec flag, so the targets survive the exec while the high copies do not.
    posix_spawn_file_actions_adddup2(&spawn.actions, inputHigh ? inputHigh->get() : nullHigh->get(),
                                     STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, writeHigh->get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &spawn.actions, options.stderrToOutput ? writeHigh->get() : nullHigh->get(), STDERR_FILENO);
    for (std::size_t i = 0; i < passHigh.size(); ++i) {
        posix_spawn_file_actions_adddup2(&spawn.actions, passHigh[i].get(),
                                         3 + static_cast<int>(i));
    }
    // Descriptors opened elsewhere in this process without close-on-exec stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, floor);

    // No blocked signals and default actions, whatever this process (a GUI toolkit, pkexec's
    // ignored SIGPIPE, a test runner) did to its own.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &all);
    // The mask and the default set stored above take effect only when their flags are set.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        // Group 0 means a new group numbered like the child's pid, which is what lets kill() reach
        // it as -pid_.
        posix_spawnattr_setpgroup(&spawn.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&spawn.attr, flags);

    // The array borrows the strings of argv, which outlive the call; the null entry marks its end.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    if (options.environment) {
        std::vector<char*> env;
        env.reserve(options.environment->size() + 1);
        for (const auto& e : *options.environment) {
            env.push_back(const_cast<char*>(e.c_str()));
        }
        env.push_back(nullptr);
        rc = ::posix_spawn(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), env.data());
    } else {
        rc = ::posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), environ);
    }
    // posix_spawn returns the error number instead of setting errno, so rc is what gets described.
    if (rc != 0) {
        return std::unexpected(
            StartError{StartError::Kind::program, argv[0] + ": " + errnoText(rc)});
    }
    // The child holds the only write end now (ours close here): end of file when it is done.
    return Subprocess(pid, std::move(readEnd), std::move(ourInput));
}

// The source keeps pid_ -1, so its destructor does not wait for the child that moved away.
Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      input_(std::move(other.input_)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this != &other) {
        // The child held so far is reaped before its pid is overwritten, so this assignment can
        // block until that child exits.
        if (pid_ > 0) {
            (void)wait();
        }
        pid_ = std::exchange(other.pid_, -1);
        output_ = std::move(other.output_);
        input_ = std::move(other.input_);
    }
    return *this;
}

// This can block for as long as the child runs: closing its pipe and input does not stop a child
// that uses neither.
Subprocess::~Subprocess() {
    if (pid_ > 0) {
        (void)wait();
    }
}

bool Subprocess::readOutput(const std::function<void(std::string_view)>& onChunk, int cancelFd) {
    std::array<char, 16 * 1024> chunk;
    // After wait() no descriptor is held, and the call returns true at once.
    while (output_) {
        if (cancelFd >= 0) {
            pollfd fds[2] = {{cancelFd, POLLIN, 0}, {output_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return true;
            }
            // Any event counts, a hang-up or an error included. It is tested before the output, so
            // cancelling wins when both are ready, and unread output stays in the pipe.
            if (fds[0].revents != 0) {
                return false;
            }
        }
        ssize_t n = ::read(output_.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        // The view points into the local buffer and is valid only during the call. Chunks follow
        // the reads, not lines, so a line can arrive in pieces.
        onChunk(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    return true;
}

void Subprocess::kill(int sig, bool wholeGroup) const {
    // Without this test, a pid_ of -1 would turn into kill(-1), which signals every process this
    // one is permitted to signal.
    if (pid_ > 0) {
        ::kill(wholeGroup ? -pid_ : pid_, sig);
    }
}

std::expected<void, std::string> Subprocess::wait() {
    // Closed before waiting: a child blocked on a full pipe, or reading its input until the end,
    // would otherwise never exit and waitpid would hang.
    output_.reset();
    input_.reset();
    // Cleared before the result is known, so that neither a second wait() nor kill() can use a
    // number the kernel may have given to another process.
    const pid_t pid = std::exchange(pid_, -1);
    if (pid <= 0) {
        return std::unexpected("wait: " + errnoText(ECHILD));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // Not ours to reap any more: the exit status is lost, and a lost status is not a
            // success.
            return std::unexpected("wait: " + errnoText(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return std::unexpected(describeWaitStatus(status));
}

std::expected<Collected, StartError> runCollecting(const std::vector<std::string>& argv,
                                                   const SpawnOptions& options) {
    auto child = Subprocess::start(argv, options);
    if (!child) {
        return std::unexpected(std::move(child.error()));
    }
    Collected result;
    // Read to the end before wait(), which closes the pipe and would lose what is still in it. A
    // child that fails still returns its output, with the failure in outcome.
    child->readOutput([&](std::string_view data) { result.output.append(data); });
    result.outcome = child->wait();
    return result;
}

}  // namespace base
