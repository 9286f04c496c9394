// vantelio-helper: writes an image to a USB drive, or reformats it to FAT32. Run as root
// through pkexec; trusts none of its arguments.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "cli.h"
#include "failure.h"
#include "image.h"
#include "job.h"

namespace {

/// With 0, 1 or 2 closed, the disk could be opened as one of them and progress lines written
/// into it; park /dev/null there first.
bool ensureStandardFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            int opened = ::open("/dev/null", O_RDWR);
            if (opened != fd) {
                return false;
            }
        }
    }
    return true;
}

int exitWith(const helper::Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return static_cast<int>(failure.code);
}

}  // namespace

int main(int argc, char** argv) {
    // The window may close mid-write; a half-written drive is the worst outcome, so a vanished
    // reader never stops the job.
    ::signal(SIGPIPE, SIG_IGN);
    if (!ensureStandardFds()) {
        return static_cast<int>(helper::ExitCode::writeError);
    }

    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    auto cmd = helper::parseCommand(args);
    if (!cmd) {
        std::fputs(helper::usageText().data(), stderr);
        return static_cast<int>(helper::ExitCode::badArguments);
    }
    if (::geteuid() != 0) {
        return exitWith({helper::ExitCode::notRoot,
                         "vantelio-helper must run as root (start it through pkexec)"});
    }
    auto user = helper::requestingUser(std::getenv("PKEXEC_UID"));
    if (!user) {
        return exitWith(user.error());
    }

    helper::JobEnv env;
    env.user = *user;
    try {
        if (auto done = helper::runJob(*cmd, env); !done) {
            return exitWith(done.error());
        }
    } catch (const std::exception& e) {
        // Only resource exhaustion throws (memory, threads).
        return exitWith(
            {helper::ExitCode::writeError, std::string("cannot continue: ") + e.what()});
    }
    return 0;
}
