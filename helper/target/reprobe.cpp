#include "helper/target/reprobe.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "helper/failure.h"

namespace helper {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUdevControl = "/run/udev/control";  // udevd's socket, there while it runs
constexpr const char* kUdevQueue = "/run/udev/queue";      // there while events wait or run
constexpr const char* kUdevData = "/run/udev/data";        // one database entry a device
constexpr auto kSettleTime = std::chrono::seconds(2);
constexpr auto kSettlePoll = std::chrono::milliseconds(10);

/// udev's database entry for the block device `dev`.
fs::path udevEntry(dev_t dev) {
    std::string name(1, 'b');
    name.append(std::to_string(major(dev))).append(1, ':').append(std::to_string(minor(dev)));
    return fs::path(kUdevData) / name;
}

/// The identity of a file as it is now: udev writes a device's database entry anew (a new file
/// renamed over the old one) each time it has handled an event for the device.
std::optional<std::pair<ino_t, timespec>> entryNow(const fs::path& entry) {
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::pair{st.st_ino, st.st_mtim};
}

bool sameEntry(const std::optional<std::pair<ino_t, timespec>>& a,
               const std::optional<std::pair<ino_t, timespec>>& b) {
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return a->first == b->first && a->second.tv_sec == b->second.tv_sec &&
           a->second.tv_nsec == b->second.tv_nsec;
}

/// Waits until udev has handled the event asked for the disk `dev`: its database entry written
/// anew after `before`, and nothing left in udev's queue; kSettleTime at most. Runs no program:
/// a child would get a copy of every descriptor the helper holds, and closing the image's copy
/// can wait for ever on a user's file system that does not answer.
void settleUdev(dev_t dev, const std::optional<std::pair<ino_t, timespec>>& before) {
    const fs::path entry = udevEntry(dev);
    const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = entryNow(entry);
        if (now && !sameEntry(now, before) && ::access(kUdevQueue, F_OK) != 0) {
            return;
        }
        std::this_thread::sleep_for(kSettlePoll);
    }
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
    const bool udevRuns = ::access(kUdevControl, F_OK) == 0;
    const auto before = entryNow(udevEntry(disk.dev));
    auto asked = attribute ? writeValue(*attribute, "change") : std::unexpected(attribute.error());
    if (!asked) {
        return "warning: cannot ask udev to read " + disk.path + " again: " + asked.error();
    }
    if (udevRuns) {
        settleUdev(disk.dev, before);  // no udevd: nothing will read the event, nothing to wait for
    }
    return {};
}

}  // namespace helper
