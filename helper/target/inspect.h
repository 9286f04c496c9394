// Checking from sysfs that DEVICE is a USB whole disk that may be written, and listing its
// partitions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "helper/failure.h"
#include "helper/target/disk.h"

namespace helper {

/// Checks DEVICE against the kernel's own view: "/dev/" + a block name (no "/", no ".."), a
/// block node whose major:minor is the sysfs "dev" of that name, a whole disk (no "partition"),
/// attached over USB ("/usb" in its resolved sysfs path), not read-only (unless it is only to be
/// read: `forReading`), of non-zero size. Lists its partitions. Nothing is opened or changed.
Result<DiskInfo> inspectDevice(const std::string& devicePath, const SystemPaths& paths,
                               bool forReading = false);

/// The "dev" attribute ("MAJ:MIN") of the block device's sysfs folder `dir`; nullopt when it
/// cannot be read or is malformed.
std::optional<dev_t> readDevAttr(const std::filesystem::path& dir);

/// The "size" attribute (512-byte sectors) of the block device's sysfs folder `dir`; nullopt
/// when it cannot be read or is not a number.
std::optional<std::uint64_t> readSectorsAttr(const std::filesystem::path& dir);

}  // namespace helper
