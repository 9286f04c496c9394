// Subprocess and describeWaitStatus through real children started from /bin/sh.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "base/text.h"
#include "tests/lib/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::runCollecting;
using base::SpawnOptions;
using base::StartError;
using base::Subprocess;

using testlib::TempDir;

/// Runs `script` with sh and returns its output, failing the test when it did not start.
base::Collected sh(const std::string& script, const SpawnOptions& options = {}) {
    auto ran = runCollecting({"sh", "-c", script}, options);
    if (!ran) {
        ADD_FAILURE() << ran.error().text;
        return {};
    }
    return std::move(*ran);
}

bool noChildLeft() {
    int status;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Subprocess, OutcomeOfRealChildrenInTheAppsWords) {
    struct Case {
        const char* script;
        const char* error;  // nullptr: success
    };
    const Case cases[] = {
        {"exit 0", nullptr},
        {"exit 1", "exit status 1"},
        {"exit 42", "exit status 42"},
        {"exit 255", "exit status 255"},
        {"kill -KILL $$", "signal: killed"},
        {"kill -TERM $$", "signal: terminated"},
        {"kill -PIPE $$", "signal: broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto ran = sh(c.script);
        if (c.error) {
            ASSERT_FALSE(ran.outcome);
            EXPECT_EQ(ran.outcome.error(), c.error);
        } else {
            EXPECT_TRUE(ran.outcome) << ran.outcome.error();
        }
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(Subprocess, CoreDumpIsNamed) {
    EXPECT_EQ(base::describeWaitStatus(SIGABRT | WCOREFLAG), "signal: aborted (core dumped)");
    EXPECT_EQ(base::describeWaitStatus(0), "exit status 0");

    // A real one where the kernel writes cores as plain files in the working directory.
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string corePattern;
    std::getline(pattern, corePattern);
    if (corePattern.empty() || corePattern.front() == '|') {
        GTEST_SKIP() << "cores are piped to " << corePattern << ": no real core dump here";
    }
    TempDir dir;
    auto ran = sh("cd '" + dir.path().string() +
                  "' && ulimit -c unlimited 2>/dev/null || exit 99; kill -SEGV $$");
    ASSERT_FALSE(ran.outcome);
    if (ran.outcome.error() == "exit status 99") {
        GTEST_SKIP() << "the core size limit cannot be raised";
    }
    EXPECT_EQ(ran.outcome.error(), "signal: segmentation fault (core dumped)");
}

TEST(Subprocess, StartFailuresNameTheProgramAndAreNotExitStatuses) {
    TempDir dir;
    const std::string plain = (dir.path() / "not-executable").string();
    std::ofstream(plain) << "echo hi\n";
    const SpawnOptions clean{.environment = base::systemToolEnvironment()};
    struct Case {
        std::vector<std::string> argv;
        SpawnOptions options;
        std::string text;
    };
    const Case cases[] = {
        {{"vantelio-no-such-program"}, {}, "vantelio-no-such-program: No such file or directory"},
        {{"/nonexistent/tool", "x"}, clean, "/nonexistent/tool: No such file or directory"},
        {{plain}, clean, plain + ": Permission denied"},
        {{plain}, {}, plain + ": Permission denied"},
        {{"env"}, clean, "env: not an absolute path"},  // a clean start never searches
        {{}, {}, "no program given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto child = Subprocess::start(c.argv, c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().kind, StartError::Kind::program);
        EXPECT_EQ(child.error().text, c.text);
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(Subprocess, SetUpFailureIsNotAProgramFailure) {
    // With no descriptor left, the pipe cannot be made: the text names the step, not the program.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> filler;
    struct rlimit tight = old;
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
    }
    ::close(filler.back());  // room for /dev/null, none for the pipe
    filler.pop_back();
    auto child = Subprocess::start({"true"});
    for (int fd : filler) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, StartError::Kind::setup);
    EXPECT_EQ(child.error().text, "pipe: Too many open files");
}

TEST(Subprocess, StandardErrorGoesToThePipeOnlyWhenAsked) {
    const std::string script = "echo out; echo err >&2; echo more";
    EXPECT_EQ(sh(script).output, "out\nmore\n");
    EXPECT_EQ(sh(script, {.stderrToOutput = true}).output, "out\nerr\nmore\n");
}

TEST(Subprocess, EnvironmentIsInheritedOrExactlyTheCleanOne) {
    ::setenv("VANTELIO_BASE_TEST", "inherited", 1);
    auto searched = runCollecting({"sh", "-c", "echo \"$VANTELIO_BASE_TEST\""});
    ::unsetenv("VANTELIO_BASE_TEST");
    ASSERT_TRUE(searched);
    EXPECT_EQ(searched->output, "inherited\n");

    auto clean = runCollecting({"/usr/bin/env"}, {.environment = base::systemToolEnvironment()});
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->output, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
}

TEST(Subprocess, ChildHoldsOnlyItsOwnDescriptorsAndDefaultSignals) {
    TempDir dir;
    // Opened without close-on-exec, as other code in a GUI process might.
    const int stray = ::open((dir.path() / "stray").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(stray, 0);
    // This process ignores SIGPIPE and blocks SIGUSR1; the child must do neither.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask), 0);

    const int before = static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    // The last command takes the shell's place: while the shell itself starts a command, it
    // blocks every signal for a moment, which a reader of its status from outside could see.
    auto ran =
        sh("ls /proc/$$/fd; readlink /proc/$$/fd/0; exec grep -E '^Sig(Blk|Ign)' /proc/$$/status");
    const int after = static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));

    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::close(stray);

    EXPECT_TRUE(ran.outcome);
    // Signals 32 and 33 are the C library's own; posix_spawn keeps them ignored.
    EXPECT_EQ(ran.output,
              "0\n1\n2\n/dev/null\nSigBlk:\t0000000000000000\nSigIgn:\t0000000180000000\n");
    EXPECT_EQ(after, before);  // the pipe and /dev/null are closed here too
    EXPECT_TRUE(noChildLeft());
}

TEST(Subprocess, PassedDescriptorsArriveAtThreeFourAndOnInOrder) {
    // Eight files passed in reverse order of opening: their own numbers are small and lie among
    // the targets 3 .. 10, so a naive dup2 sequence would overwrite sources it still needs.
    TempDir dir;
    std::vector<base::Fd> files;
    std::vector<int> passed;
    std::string expected;
    for (int i = 0; i < 8; ++i) {
        const fs::path path = dir.path() / std::to_string(i);
        std::ofstream(path) << "file " << i << "\n";
        // Half of them close-on-exec: passing does not depend on the flag.
        files.emplace_back(::open(path.c_str(), O_RDONLY | (i % 2 ? O_CLOEXEC : 0)));
        ASSERT_TRUE(files.back());
        passed.insert(passed.begin(), files.back().get());
        expected = "file " + std::to_string(i) + "\n" + expected;
    }
    // ls sorts the numbers itself: a pipe into sort would be open in the shell while ls reads.
    auto ran = sh("for fd in 3 4 5 6 7 8 9 10; do cat /dev/fd/$fd; done; ls -v /proc/$$/fd",
                  {.passFds = passed});
    EXPECT_TRUE(ran.outcome);
    EXPECT_EQ(ran.output, expected + "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    for (int i = 0; i < 8; ++i) {  // left open and as they were here
        EXPECT_EQ(::fcntl(files[i].get(), F_GETFD), i % 2 ? FD_CLOEXEC : 0);
    }
}

TEST(Subprocess, OutputIsReadAsItComesAndDestructionNeverLeavesAZombie) {
    {
        // "read" ends at once: standard input is /dev/null, not this process's own.
        auto child = Subprocess::start({"sh", "-c", "echo one; read x; echo two"});
        ASSERT_TRUE(child);
        std::string seen;
        child->readOutput([&](std::string_view chunk) { seen.append(chunk); });
        EXPECT_EQ(seen, "one\ntwo\n");
        EXPECT_TRUE(child->wait());
        auto again = child->wait();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "wait: No child processes");
    }
    {
        // Never read, never waited for, and printing far more than a pipe holds: the
        // destructor closes the pipe, the child dies of SIGPIPE, and it is reaped.
        auto child = Subprocess::start({"sh", "-c", "while :; do echo padding padding; done"});
        ASSERT_TRUE(child);
        Subprocess moved = std::move(*child);
        EXPECT_EQ(child->pid(), -1);
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(Subprocess, InputChannelCarriesLinesAndItsCloseIsTheEndOfInput) {
    auto child = Subprocess::start(
        {"sh", "-c", "read a; echo \"got $a\"; if read b; then echo more; else echo end; fi"},
        {.inputChannel = true});
    ASSERT_TRUE(child);
    ASSERT_GE(child->input(), 0);
    ASSERT_EQ(::send(child->input(), "STOP\n", 5, MSG_NOSIGNAL), 5);
    std::string seen;
    child->readOutput([&](std::string_view chunk) {
        seen.append(chunk);
        if (seen == "got STOP\n") {
            ::shutdown(child->input(), SHUT_WR);  // as when the caller goes away
        }
    });
    EXPECT_EQ(seen, "got STOP\nend\n");
    EXPECT_TRUE(child->wait());
    EXPECT_EQ(child->input(), -1);
    // Without the option, standard input is /dev/null and there is no channel.
    auto plain = Subprocess::start({"true"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->input(), -1);
}

TEST(Subprocess, ReadingEndsWhenCancelledAndTheOwnGroupKeepsAGroupSignalOff) {
    int cancel[2];
    ASSERT_EQ(::pipe2(cancel, O_CLOEXEC), 0);
    base::Fd cancelRead(cancel[0]), cancelWrite(cancel[1]);
    // The child prints its process group, then waits; reading stops once the cancel pipe
    // becomes readable, and the caller ends the child itself.
    auto child = Subprocess::start({"sh", "-c", "ps -o pgid= -p $$; exec sleep 30"},
                                   {.ownProcessGroup = true});
    ASSERT_TRUE(child);
    std::string seen;
    bool toEnd = child->readOutput(
        [&](std::string_view chunk) {
            seen.append(chunk);
            ASSERT_EQ(::write(cancelWrite.get(), "x", 1), 1);
        },
        cancelRead.get());
    EXPECT_FALSE(toEnd);
    EXPECT_EQ(base::trim(seen), std::to_string(child->pid()));  // it leads its own group
    child->kill(SIGKILL);
    auto outcome = child->wait();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "signal: killed");
    EXPECT_TRUE(noChildLeft());
}

TEST(Subprocess, LostExitStatusIsAnErrorNotASuccess) {
    // With SIGCHLD ignored the kernel reaps children itself: their status is gone.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    auto ran = runCollecting({"sh", "-c", "exit 0"});
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(ran);
    ASSERT_FALSE(ran->outcome);
    EXPECT_EQ(ran->outcome.error(), "wait: No child processes");
}

}  // namespace
