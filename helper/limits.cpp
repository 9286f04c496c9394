/*
 * Loosens what the process inherited before a job starts. The limits are raised on a best-effort
 * basis, with refusals ignored at first; only a parent-death signal that cannot be cleared, or a
 * file size limit still in force when a file system is to be made, is returned as a failure.
 */
#include "helper/limits.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "helper/failure.h"

namespace helper {
namespace {

constexpr int kUnlimited[] = {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_AS, RLIMIT_DATA};
constexpr rlim_t kMinOpenFiles = 1024;

/// Unlimited if allowed, else as far as the hard limit goes.
void lift(int resource) {
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    rlimit now{};
    if (::setrlimit(resource, &none) != 0 && ::getrlimit(resource, &now) == 0) {
        now.rlim_cur = now.rlim_max;
        ::setrlimit(resource, &now);
    }
}

}  // namespace

std::string takeOverProcess(bool fileSystem) {
    if (::prctl(PR_SET_PDEATHSIG, 0) != 0) {
        return "cannot clear the parent-death signal: " + base::errnoText(errno);
    }
    for (int resource : kUnlimited) {
        lift(resource);
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kMinOpenFiles) {
        // A soft limit of 256 under a hard one of 512 asks for 1024 for both; if that is refused,
        // the soft limit becomes 512.
        rlimit raised{kMinOpenFiles, std::max(files.rlim_max, kMinOpenFiles)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    rlimit size{};
    // lift reports nothing, so the limit is read back to see what it achieved.
    if (fileSystem && ::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY) {
        return "the file size limit of " + groupDigits(size.rlim_cur) +
               " bytes it was started with cannot be lifted, and the file system is made in a "
               "file";
    }
    return {};
}

}  // namespace helper
