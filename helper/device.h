// Checking that DEVICE is a USB whole disk that may be overwritten, and opening it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "endpoints.h"
#include "failure.h"

namespace helper {

/// Where the kernel's view of block devices and mounts is read from. The helper always uses the
/// defaults; tests pass fixtures.
struct SystemPaths {
    std::filesystem::path classBlock = "/sys/class/block";
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path swaps = "/proc/swaps";
};

/// A whole disk that passed the sysfs checks.
struct DiskInfo {
    std::string name;                      ///< kernel name, e.g. "sdb"
    std::string path;                      ///< "/dev/" + name
    dev_t dev = 0;                         ///< its major:minor
    std::uint64_t sizeBytes = 0;           ///< sysfs "size" * 512
    std::vector<dev_t> members;            ///< the disk and each of its partitions
    std::vector<std::string> memberNames;  ///< "/dev/" + name of each, same order
};

/// A mount of one of the disk's members that has to go before the disk is written.
struct MountEntry {
    std::string source;      ///< the member's device path, for messages
    std::string mountPoint;  ///< unescaped
};

/// Checks DEVICE against the kernel's own view: "/dev/" + a block name (no "/", no ".."), a
/// block node whose major:minor is the sysfs "dev" of that name, a whole disk (no "partition"),
/// attached over USB ("/usb" in its resolved sysfs path), not read-only, of non-zero size.
/// Lists its partitions. Nothing is opened or changed.
Result<DiskInfo> inspectDevice(const std::string& devicePath, const SystemPaths& paths);

/// The mounts of the disk and its partitions in mount order, refusing the disk if one of them
/// holds the running system ("/", "/boot", "/usr", "/var", "/home") or is an active swap area.
Result<std::vector<MountEntry>> mountsToRelease(const DiskInfo& disk, const SystemPaths& paths);

/// Unmounts them, most recent first; stops at the first one that cannot be, naming it.
Result<> releaseMounts(const DiskInfo& disk, const std::vector<MountEntry>& mounts);

/// Opens the disk O_RDWR | O_EXCL | O_DIRECT (a busy disk is refused, never shared), then
/// re-checks through the descriptor that it is the same block device, writable, of the size
/// sysfs gave, and reads its logical block size.
Result<DeviceTarget> openDevice(const DiskInfo& disk);

/// Asks the kernel to re-read the partition table. Devices that cannot carry partitions
/// (EINVAL, e.g. a loop device without partition scanning) are not an error; any other failure
/// is returned as a warning text (the data is on the disk; only the kernel's view is stale).
std::string rereadPartitions(const DeviceTarget& device);

}  // namespace helper
