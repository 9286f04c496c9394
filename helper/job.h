// One run of the helper: checks, then burn or format.
#pragma once

#include <unistd.h>

#include <optional>

#include "helper/cli.h"
#include "helper/failure.h"
#include "helper/io.h"
#include "helper/source/user.h"
#include "helper/target/disk.h"

namespace helper {

/// What a job reads and writes besides its command. The helper runs with the defaults; tests
/// substitute a sysfs fixture, a fault-injecting Io and a pipe for the progress lines.
struct JobEnv {
    SystemPaths paths;
    Io* io = &systemIo();
    int progressFd = STDOUT_FILENO;
    std::optional<User> user;  ///< whose rights the image is opened with; nullopt = our own
};

/// Runs `cmd` after every check; nothing on the system changes before all checks have passed
/// (and every buffer the job needs is allocated). A burn prints a PHASE line on entering each
/// phase (format if asked, write, flush, verify) and PROGRESS lines over the whole job, 100
/// only once the image is verified on the disk. Its write zeroes the drive's first and last MiB
/// first and writes the image's first MiB last, so a drive left part-way never looks like it
/// holds something. A Windows installer (told apart by a child with the user's rights, unless
/// the command says --raw) is written as its files instead: after every check, install.wim split
/// if it is too large (PHASE:split, the checks made again after it), a FAT32 file system in a
/// GPT (format), the files (copy), their read-back (verify). A format prints PHASE lines (wipe,
/// filesystem, table) and PROGRESS lines, 100 once the partition table is written. A stop
/// (stop.h) ends any job at once, also while it waits; once the drive was changed, its first
/// and last MiB are zeroed again, so no valid-looking table is left. With `cmd.eject`, a job
/// that succeeded prints PHASE:eject, detaches the disk (target/eject.h) and says how that went:
/// "EJECT:done" or "EJECT:failed <reason>" (the job still succeeded). After any job that wrote to
/// the disk and did not eject it, udev is asked to read the disk again (target/reprobe.h), whatever
/// the job's end. Warnings go to standard error. A failure says in `drive` what the drive holds;
/// an exception becomes an internal error.
Result<> runJob(const Command& cmd, const JobEnv& env);

}  // namespace helper
