/*
 * Starts a tool with posix_spawn, collects everything it prints and then reaps it, so control
 * moves from setup to spawn, read loop and wait in one blocking call. The raw wait status and the
 * captured text travel together in the outcome, and a tool that starts but exits non-zero is still
 * a value, not an error. Callers tell the two apart with the status helpers, which decode the
 * stored wait status on demand.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "fd.h"

namespace helper {

bool ProcessOutcome::succeeded() const {
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::string ProcessOutcome::describe() const {
    if (WIFEXITED(waitStatus)) {
        return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        // Yields null for a number that has no abbreviation, which is why the plain number is kept
        // as a fallback; signal 9 gives "was killed by SIGKILL".
        const char* name = sigabbrev_np(WTERMSIG(waitStatus));
        return name ? std::string("was killed by SIG") + name
                    : "was killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "ended abnormally";
}

std::expected<ProcessOutcome, std::string> runTool(const std::vector<std::string>& argv,
                                                   int inherit) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("cannot create a pipe: ") + errnoText(errno));
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // dup2 onto itself would keep close-on-exec: move a descriptor 3 out of the way first.
    Fd moved;
    if (inherit == 3) {
        moved = Fd(::fcntl(inherit, F_DUPFD_CLOEXEC, 4));
        inherit = moved.get();
    }
    if (inherit >= 0) {
        // Must come after the two pipe duplications: the write end may itself be number 3, and
        // this would overwrite it first.
        posix_spawn_file_actions_adddup2(&actions, inherit, 3);
    }

    // The tool starts with default signal dispositions (we ignore SIGPIPE) and no blocked ones.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow from the strings in `argv`, which must hold at least one element and
    // stay unchanged until the spawn returns.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang[] = "LC_ALL=C";
    char* env[] = {path, lang, nullptr};

    pid_t pid = -1;
    int err = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        // posix_spawn returns the error number itself, so `err` is used here and not errno.
        return std::unexpected("cannot start " + argv[0] + ": " + errnoText(err));
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    writeEnd.reset();

    ProcessOutcome outcome;
    char buf[4096];
    // Drain first, wait second: a tool that fills the pipe would block for good if it were waited
    // for before being read.
    for (;;) {
        ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n > 0) {
            outcome.output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    while (waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

}  // namespace helper
