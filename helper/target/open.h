// Opening the checked disk for writing, and telling the kernel about its new partitions.
#pragma once

#include <string>

#include "helper/failure.h"
#include "helper/target/disk.h"

namespace helper {

/// Opens the disk O_RDWR | O_EXCL | O_DIRECT (a busy disk is refused, never shared), then
/// re-checks through the descriptor that it is the same block device, writable, of the size
/// sysfs gave, and reads its logical block size.
Result<DeviceTarget> openDevice(const DiskInfo& disk);

/// Opens the disk to be read only: O_RDONLY | O_DIRECT, and O_EXCL when `exclusive` (none of
/// its file systems is mounted: a mounted partition holds the whole disk, so a disk with a
/// read-only mount is opened shared). The same re-checks as openDevice but for writability.
Result<DeviceTarget> openDeviceForReading(const DiskInfo& disk, bool exclusive);

/// Asks the kernel to re-read the partition table. Devices that cannot carry partitions
/// (EINVAL, e.g. a loop device without partition scanning) are not an error; any other failure
/// is returned as a warning text (the data is on the disk; only the kernel's view is stale).
std::string rereadPartitions(const DeviceTarget& device);

}  // namespace helper
