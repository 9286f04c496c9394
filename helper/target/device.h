// Checking that DEVICE is a USB whole disk that may be overwritten, and opening it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/target/disk.h"

namespace helper {

/// Where the kernel's view of block devices and mounts is read from. The helper always uses the
/// defaults; tests pass fixtures.
struct SystemPaths {
    std::filesystem::path classBlock = "/sys/class/block";
    std::filesystem::path sysBlock = "/sys/block";  ///< where loop devices are listed
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path swaps = "/proc/swaps";
};

/// A whole disk that passed the sysfs checks.
struct DiskInfo {
    std::string name;                               ///< kernel name, e.g. "sdb"
    std::string path;                               ///< "/dev/" + name
    dev_t dev = 0;                                  ///< its major:minor
    std::uint64_t sizeBytes = 0;                    ///< sysfs "size" * 512
    std::vector<dev_t> members;                     ///< the disk and each of its partitions
    std::vector<std::string> memberNames;           ///< "/dev/" + name of each, same order
    std::vector<std::filesystem::path> memberDirs;  ///< the sysfs folder of each, same order
};

/// A mount of one of the disk's members that has to go before the disk is written.
struct MountEntry {
    std::string source;      ///< the member's device path, for messages
    std::string mountPoint;  ///< unescaped
    int id = 0;              ///< the mount id of mountinfo (and statx STATX_MNT_ID)
};

/// The home directories of the password database's users.
std::vector<std::string> userHomes();

/// What a disk must not hold besides the running system's own places.
struct Protected {
    std::vector<std::string> homes = userHomes();  ///< each user's home itself
    std::optional<dev_t> imageDevice;              ///< st_dev of the image being burnt
};

/// Checks DEVICE against the kernel's own view: "/dev/" + a block name (no "/", no ".."), a
/// block node whose major:minor is the sysfs "dev" of that name, a whole disk (no "partition"),
/// attached over USB ("/usb" in its resolved sysfs path), not read-only, of non-zero size.
/// Lists its partitions. Nothing is opened or changed.
Result<DiskInfo> inspectDevice(const std::string& devicePath, const SystemPaths& paths);

/// The mounts of the disk and its partitions in mount order. A mount belongs to the disk by its
/// device number alone; the source text of a mount (free text for FUSE and other pseudo file
/// systems) never makes it one to unmount. Refuses the disk if one of its partitions is mounted
/// on "/" or at or below /boot, /efi, /usr, /var, /etc, /opt, /srv or /root, on /home or a
/// user's home directory itself, holds the image, or is an active swap area. For these
/// refusals a block file system's mount whose source names a member counts too (btrfs shows an
/// anonymous device number); a FUSE, network or pseudo file system's source never does.
Result<std::vector<MountEntry>> mountsToRelease(const DiskInfo& disk, const SystemPaths& paths,
                                                const Protected& guard = {});

/// Refuses a disk that something other than `mounts` uses: a member with holders (an open LUKS,
/// LVM or RAID volume), a loop device backed by a member or by a file on one, or a member that
/// cannot be opened exclusively (the disk itself only when none of its members is mounted).
/// Nothing is changed, so a refused job leaves the system as it was.
Result<> checkNotInUse(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths);

/// Unmounts them, most recent first, each through a pinned handle: the mount point's folder is
/// opened without following any symbolic link (openat2 RESOLVE_NO_SYMLINKS, O_PATH), what lies
/// at the last step must carry the mount id read before (statx STATX_MNT_ID), and it is
/// unmounted as /proc/self/fd/N/LAST without following a link, so a path swapped meanwhile can
/// never unmount anything else. Stops at the first one that cannot be, naming it.
Result<> releaseMounts(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths);

/// Opens the disk O_RDWR | O_EXCL | O_DIRECT (a busy disk is refused, never shared), then
/// re-checks through the descriptor that it is the same block device, writable, of the size
/// sysfs gave, and reads its logical block size.
Result<DeviceTarget> openDevice(const DiskInfo& disk);

/// Asks the kernel to re-read the partition table. Devices that cannot carry partitions
/// (EINVAL, e.g. a loop device without partition scanning) are not an error; any other failure
/// is returned as a warning text (the data is on the disk; only the kernel's view is stale).
std::string rereadPartitions(const DeviceTarget& device);

/// After the disk was held through a long step: sysfs still shows `disk` (same "dev", same
/// size) and `target` is still that device.
Result<> checkSameDisk(const DiskInfo& disk, const DeviceTarget& target);

}  // namespace helper
