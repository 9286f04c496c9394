// Starting a program and reading what it prints: posix_spawn with an argument list (never a
// shell), close-on-exec everywhere, /dev/null (or a channel of the caller's) as standard input,
// standard output into a pipe that the caller reads, and one text for how the program ended.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace base {

/// How a child is started. The defaults are what the app uses for lsblk and pkexec.
struct SpawnOptions {
    /// True: the child's standard error goes into the output pipe, interleaved with its standard
    /// output. False: it goes to /dev/null.
    bool stderrToOutput = false;

    /// Unset: argv[0] is looked up on PATH (posix_spawnp) and the child inherits this process's
    /// environment. Set: argv[0] must be an absolute path, and the child's environment is exactly
    /// these "NAME=value" entries (see systemToolEnvironment).
    std::optional<std::vector<std::string>> environment{};

    /// Descriptors of this process that the child receives as 3, 4, 5, ... in this order (so that
    /// it can be given "/dev/fd/3"). They stay open and owned here; their close-on-exec flag does
    /// not matter. Every other descriptor beyond 2 is closed in the child.
    std::vector<int> passFds{};

    /// True: the child's standard input is one end of a Unix stream socket pair whose other end
    /// input() holds, so the caller can send it lines (with MSG_NOSIGNAL, a child gone is an
    /// error, never SIGPIPE) and closing it is the child's end of input. False: /dev/null.
    bool inputChannel = false;

    /// True: the child leads a process group of its own, so a Ctrl-C or a hang-up sent to the
    /// caller's group does not reach it; the caller decides when it ends (kill()).
    bool ownProcessGroup = false;
};

/// The environment for a system tool run by root: PATH=/usr/sbin:/usr/bin:/sbin:/bin and
/// LC_ALL=C, nothing else.
std::vector<std::string> systemToolEnvironment();

/// Why a child did not start.
struct StartError {
    enum class Kind {
        /// Its descriptors could not be set up: "pipe: <reason>", "open /dev/null: <reason>".
        setup,
        /// The program could not be started: "<argv[0]>: <reason>".
        program,
    };
    Kind kind;
    std::string text;
};

/// The one description of a wait status (as from waitpid), in the words of the app's error
/// texts: "exit status N" (also for 0), or "signal: <description>" with the C library's
/// description in lower case ("signal: killed", "signal: segmentation fault"); either is
/// followed by " (core dumped)" when a core was dumped.
std::string describeWaitStatus(int status);

/// A started child whose standard output this process reads.
///
/// The child runs with: standard input from /dev/null (or the input channel); standard output into
/// a pipe (output()); standard error into the same pipe or /dev/null; the passed descriptors at 3,
/// 4, ...; no other descriptor of this process, whatever its close-on-exec flag; no blocked signals
/// and every signal at its default action (SIGPIPE included, whatever this process ignores).
class Subprocess {
  public:
    /// Starts `argv` (argv[0] is the program). A failed exec (a missing program, no permission)
    /// is a start error of kind program, never a child that exits with 127.
    static std::expected<Subprocess, StartError> start(const std::vector<std::string>& argv,
                                                       const SpawnOptions& options = {});

    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    /// If wait() was not called: closes the pipe and waits for the child to exit (it is never
    /// left as a zombie, and never killed).
    ~Subprocess();

    pid_t pid() const { return pid_; }

    /// The read end of the child's output pipe (close-on-exec); -1 after wait().
    int output() const { return output_.get(); }

    /// Our end of the child's input channel (close-on-exec) when SpawnOptions::inputChannel was
    /// set; -1 otherwise and after wait().
    int input() const { return input_.get(); }

    /// Reads the output pipe until end of file (the child and whatever it started have closed
    /// it), handing each chunk as it arrives to `onChunk`. A read error other than EINTR ends
    /// the reading like end of file. With `cancelFd` (>= 0), the reading also ends as soon as
    /// that descriptor becomes readable: false then, true at end of file.
    bool readOutput(const std::function<void(std::string_view)>& onChunk, int cancelFd = -1);

    /// Sends `sig` to the child (while it has not been waited for); with `wholeGroup`, to the
    /// process group it leads (SpawnOptions::ownProcessGroup), so that what it started gets it
    /// too.
    void kill(int sig, bool wholeGroup = false) const;

    /// Closes the output pipe (a child still writing to it then gets SIGPIPE) and the input
    /// channel, and waits for the
    /// child, retrying on EINTR. Nothing for exit status 0; otherwise describeWaitStatus's text.
    /// A status that cannot be had (ECHILD: SIGCHLD ignored, or the child reaped elsewhere; or a
    /// second call) is "wait: <reason>", never a success.
    std::expected<void, std::string> wait();

  private:
    Subprocess(pid_t pid, Fd output, Fd input)
        : pid_(pid), output_(std::move(output)), input_(std::move(input)) {}
    pid_t pid_ = -1;
    Fd output_;
    Fd input_;
};

/// A child run to completion.
struct Collected {
    std::string output;                        ///< everything it printed into the pipe
    std::expected<void, std::string> outcome;  ///< as Subprocess::wait()
};

/// Starts `argv`, reads all of its output, then waits for it.
std::expected<Collected, StartError> runCollecting(const std::vector<std::string>& argv,
                                                   const SpawnOptions& options = {});

}  // namespace base
