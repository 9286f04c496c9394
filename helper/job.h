// One run of the helper: checks, then burn or format.
#pragma once

#include <unistd.h>

#include <optional>

#include "cli.h"
#include "device.h"
#include "failure.h"
#include "io.h"

namespace helper {

/// What a job reads and writes besides its command. The helper runs with the defaults; tests
/// substitute a sysfs fixture, a fault-injecting Io and a pipe for the progress lines.
struct JobEnv {
    SystemPaths paths;
    Io* io = &systemIo();
    int progressFd = STDOUT_FILENO;
    std::optional<uid_t> user;  ///< whose rights the image is opened with; nullopt = our own
};

/// Runs `cmd` after every check. A burn prints PROGRESS lines over the whole job (format if
/// asked, write, flush, verify) and prints 100 only once the image is verified on the disk. A
/// plain format prints nothing unless it fails. Warnings go to standard error.
Result<> runJob(const Command& cmd, const JobEnv& env);

}  // namespace helper
