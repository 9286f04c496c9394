#include "helper/target/reprobe.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/subprocess.h"
#include "helper/failure.h"

namespace helper {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUdevadm = "/bin/udevadm";  // udev's own path on Debian; a link elsewhere
constexpr const char* kUdevControl = "/run/udev/control";  // udevd's socket, there while it runs
constexpr int kSettleSeconds = 2;

/// Waits until udev's queue is empty (the event just asked for handled, and the database
/// written), at most kSettleSeconds. udevadm first asks udevd for an answer, which udevd gives
/// only once it has taken in the events already sent, so the event cannot be missed.
void settleUdev() {
    if (::access(kUdevControl, F_OK) != 0) {
        return;  // no udevd: nothing will read the event, and nothing to wait for
    }
    base::Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    const itimerspec deadline{{0, 0}, {kSettleSeconds, 0}};
    if (!timer || ::timerfd_settime(timer.get(), 0, &deadline, nullptr) != 0) {
        return;  // without a bound, no wait
    }
    base::SpawnOptions options;
    options.environment = base::systemToolEnvironment();
    auto child = base::Subprocess::start(
        {kUdevadm, "settle", "--timeout=" + std::to_string(kSettleSeconds)}, options);
    if (!child) {
        return;  // no udevadm: no udev to wait for
    }
    // udevadm's own timeout leaves out its first wait for udevd's answer (up to 5 s): the timer
    // bounds the whole.
    if (!child->readOutput([](std::string_view) {}, timer.get())) {
        child->kill(SIGKILL);
    }
    (void)child->wait();
}

/// Writes all of `value` into the attribute open as `fd` (one write: sysfs takes no parts).
std::expected<void, std::string> writeValue(const base::Fd& fd, std::string_view value) {
    if (::write(fd.get(), value.data(), value.size()) != static_cast<ssize_t>(value.size())) {
        return std::unexpected(errnoText(errno));
    }
    return {};
}

}  // namespace

std::expected<base::Fd, std::string> openAttribute(const fs::path& attribute) {
    base::Fd fd(::open(attribute.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    struct statfs sfs {};
    if (!fd) {
        return std::unexpected(errnoText(errno));
    }
    if (::fstatfs(fd.get(), &sfs) != 0 || sfs.f_type != SYSFS_MAGIC) {
        return std::unexpected(attribute.string() + " is not a kernel attribute");
    }
    return fd;
}

std::expected<void, std::string> writeAttribute(const fs::path& attribute, std::string_view value) {
    auto fd = openAttribute(attribute);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    return writeValue(*fd, value);
}

std::string reprobeDisk(const DiskInfo& disk, DeviceTarget& target, const SystemPaths& paths) {
    if (!target.fd) {
        return {};
    }
    // Opened while the disk is held: the attribute is this disk's, whatever happens after.
    const fs::path uevent =
        paths.devBlock / (std::to_string(major(disk.dev)) + ":" + std::to_string(minor(disk.dev))) /
        "uevent";
    auto attribute = openAttribute(uevent);
    target.fd.reset();
    auto asked = attribute ? writeValue(*attribute, "change") : std::unexpected(attribute.error());
    if (!asked) {
        return "warning: cannot ask udev to read " + disk.path + " again: " + asked.error();
    }
    settleUdev();
    return {};
}

}  // namespace helper
