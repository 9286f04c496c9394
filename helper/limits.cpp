#include "helper/limits.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"

namespace helper {
namespace {

constexpr struct {
    int resource;
    const char* name;
} kUnlimited[] = {
    {RLIMIT_FSIZE, "file size"},
    {RLIMIT_CPU, "CPU time"},
    {RLIMIT_AS, "address space"},
    {RLIMIT_DATA, "data size"},
};

constexpr rlim_t kMinOpenFiles = 1024;

}  // namespace

std::string takeOverProcess() {
    if (::prctl(PR_SET_PDEATHSIG, 0) != 0) {
        return "cannot clear the parent-death signal: " + base::errnoText(errno);
    }
    for (const auto& limit : kUnlimited) {
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(limit.resource, &none) != 0) {
            return std::string("cannot lift the ") + limit.name +
                   " limit: " + base::errnoText(errno);
        }
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kMinOpenFiles) {
        files.rlim_cur = kMinOpenFiles;
        files.rlim_max = std::max(files.rlim_max, kMinOpenFiles);
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
            return "cannot raise the open files limit: " + base::errnoText(errno);
        }
    }
    return {};
}

}  // namespace helper
