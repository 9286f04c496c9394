// vantelio-helper: writes an image to a USB drive, or reformats it to FAT32. Run as root
// through pkexec; trusts none of its arguments.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "helper/cli.h"
#include "helper/failure.h"
#include "helper/job.h"
#include "helper/limits.h"
#include "helper/source/user.h"
#include "helper/stop.h"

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

/// The failure on standard error, its ERROR line on standard output, its exit status (at once,
/// when a stop left the image behind: see helper::exitLeavingBehind).
int exitWith(const helper::Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    std::printf("ERROR:%s\n", helper::errorOutput(failure).c_str());
    std::fflush(stdout);
    helper::exitLeavingBehind(static_cast<int>(failure.code));
    return static_cast<int>(failure.code);
}

/// IMAGE, DEVICE and OUTPUT must be absolute: pkexec starts the helper in /root, not where the user
/// was.
std::optional<helper::Failure> relativePath(const helper::Command& cmd) {
    std::vector<const std::string*> paths{&cmd.image, &cmd.device, &cmd.output};
    for (const std::string& device : cmd.devices) {
        paths.push_back(&device);
    }
    for (const std::string* path : paths) {
        if (!path->empty() && !path->starts_with('/')) {
            return helper::Failure{helper::ExitCode::badArguments,
                                   "vantelio-helper needs an absolute path, not " + *path,
                                   {},
                                   helper::DriveState::untouched,
                                   {helper::codes::relativePath, {{"path", *path}}}};
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // The window may close mid-write; a half-written drive is the worst outcome, so a vanished
    // reader never stops the job.
    ::signal(SIGPIPE, SIG_IGN);
    if (!ensureStandardFds()) {
        return static_cast<int>(helper::ExitCode::internalError);
    }

    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    auto cmd = helper::parseCommand(args);
    if (!cmd) {
        std::fputs(helper::usageText().data(), stderr);
        std::printf("ERROR:%s\n",
                    helper::errorOutput({helper::ExitCode::badArguments,
                                         "vantelio-helper was started with a wrong command line",
                                         {},
                                         helper::DriveState::untouched,
                                         {helper::codes::wrongCommandLine}})
                        .c_str());
        return static_cast<int>(helper::ExitCode::badArguments);
    }
    if (auto relative = relativePath(*cmd)) {
        std::fputs(helper::usageText().data(), stderr);
        return exitWith(*relative);
    }
    if (::geteuid() != 0) {
        const bool save = cmd->kind == helper::Command::Kind::save;
        const char* verb = save ? "cannot read " : "cannot write ";
        return exitWith(
            {helper::ExitCode::notRoot,
             verb + cmd->device + ": vantelio-helper must run as root (start it through pkexec)",
             {},
             helper::DriveState::untouched,
             {save ? helper::codes::rootToRead : helper::codes::rootToWrite,
              {{"drive", cmd->device}}}});
    }
    // Before anything is opened: limits and a parent-death signal inherited through pkexec.
    const bool fileSystem = cmd->kind == helper::Command::Kind::format || cmd->reformat;
    if (std::string failed = helper::takeOverProcess(fileSystem); !failed.empty()) {
        return exitWith(
            {helper::ExitCode::internalError,
             "internal error before anything was changed on " + cmd->device + ": " + failed});
    }
    helper::catchStopSignals();
    std::string why;
    if (!helper::watchStopLines(STDIN_FILENO, &why)) {
        return exitWith({helper::ExitCode::internalError,
                         "internal error before anything was changed on " + cmd->device +
                             ": cannot watch for a stop request: " + why});
    }
    auto user = helper::requestingUser(std::getenv("PKEXEC_UID"), std::getenv("SUDO_UID"));
    if (!user) {
        if (!user.error().coded.code.empty()) {
            user.error().coded = {helper::codes::driveRefusedWhy,
                                  {{"drive", cmd->device}, {"detail", user.error().message}}};
        }
        user.error().message = "refusing " + cmd->device + ": " + user.error().message;
        return exitWith(user.error());
    }

    helper::JobEnv env;
    env.user = *user;
    try {
        if (auto done = helper::runJob(*cmd, env); !done) {
            return exitWith(done.error());
        }
    } catch (const std::exception& e) {
        // Only resource exhaustion throws (memory, threads); the job reports its own, so this
        // is what happened outside it.
        return exitWith(
            {helper::ExitCode::internalError, std::string("internal error: ") + e.what()});
    }
    helper::exitLeavingBehind(0);  // a descriptor the child should not have sent, if any
    return 0;
}
