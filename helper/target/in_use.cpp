/*
 * Looks for other users of the disk in three passes: holder entries in sysfs, loop devices, then a
 * trial exclusive open of each member not covered by a mount. The first hit ends the search with a
 * refusal. It walks the parallel member lists that inspectDevice fills, where index 0 is the whole
 * disk, and takes as its exemptions the mounts that mountsToRelease listed.
 */
#include "helper/target/in_use.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "base/sysfs.h"

namespace helper {
namespace fs = std::filesystem;

Result<> checkNotInUse(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths) {
    std::error_code ec;
    for (std::size_t i = 0; i < disk.members.size(); ++i) {
        // One entry is enough, so the body returns at once. A missing or empty folder gives no
        // turns.
        for (const auto& holder : fs::directory_iterator(disk.memberDirs[i] / "holders", ec)) {
            return refuse(
                disk.path,
                disk.memberNames[i] + " is held by " + holder.path().filename().string() +
                    " (an open encrypted, LVM or RAID volume)",
                codes::driveHeld,
                {{"member", disk.memberNames[i]}, {"holder", holder.path().filename().string()}});
        }
    }

    // Loop devices are not holders: find those backed by a member or by a file on one.
    for (const auto& entry : fs::directory_iterator(paths.sysBlock, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("loop")) {
            continue;
        }
        std::optional<std::size_t> member;
        if (auto backing = base::readFile((entry.path() / "loop/backing_file").string())) {
            // A block device is matched by its own number, a regular file by the number of the
            // file system it lies on: an image file stored on partition 8:17 has st_dev 8:17.
            struct stat st {};
            if (::stat(backing->c_str(), &st) == 0) {
                member =
                    S_ISBLK(st.st_mode) ? memberOf(disk, st.st_rdev) : memberOf(disk, st.st_dev);
            }
            // The recorded path may no longer resolve here, for instance after the file was
            // deleted, so the loop driver is asked for the device the file lives on.
            Fd loop(::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            loop_info64 info{};
            if (!member && loop && ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) == 0) {
                member = memberOf(disk, static_cast<dev_t>(info.lo_device));
            }
        }
        if (member) {
            return refuse(disk.path,
                          "/dev/" + name + " is backed by " + disk.memberNames[*member] +
                              " (a loop device in use)",
                          codes::driveLoopBacked,
                          {{"loop", "/dev/" + name}, {"member", disk.memberNames[*member]}});
        }
    }

    // Whatever else holds a member exclusively (a file system, another writer). A mounted
    // member is held by its mount until it is released, and so is the disk with it.
    auto mounted = [&](std::size_t i) {
        return std::any_of(mounts.begin(), mounts.end(),
                           [&](const MountEntry& m) { return m.source == disk.memberNames[i]; });
    };
    bool anyMounted = !mounts.empty();
    // Counts down to 0 so that partitions come before the disk: a held partition also makes the
    // disk busy, and this way the message names the partition.
    for (std::size_t i = disk.members.size(); i-- > 0;) {
        if (mounted(i) || (i == 0 && anyMounted)) {
            continue;
        }
        // Without O_CREAT, O_EXCL on a block device claims it and fails with EBUSY if another
        // holder has it. Each probe lasts one turn, so a partition's claim does not block the
        // later probe of the disk.
        Fd probe(::open(disk.memberNames[i].c_str(),
                        O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!probe && errno == EBUSY) {
            return refuse(
                disk.path,
                i == 0 ? "it is in use (mounted or held by another program)"
                       : disk.memberNames[i] + " is in use (mounted or held by another program)",
                i == 0 ? codes::driveInUse : codes::partitionInUse,
                {{"member", disk.memberNames[i]}});
        }
    }
    return {};
}

}  // namespace helper
