// Reformatting a disk: wipe old signatures, mkfs.fat into the partition, and the check that the
// disk held through it is still the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/target/disk.h"
#include "helper/target/partition_table.h"

namespace helper {

/// Removes what blkid would find of earlier file systems, RAID members and partition tables:
/// zeroes the first and the last MiB of the disk, which hold the MBR, both GPT headers and their
/// entry arrays, and the superblocks blkid probes at the start (FAT, NTFS, ext, XFS, btrfs,
/// ISO 9660, LUKS, LVM, md 1.1/1.2) and at the end (md 0.90/1.0, ZFS's last labels).
/// A failure is a write error (the drive is partly wiped).
Result<> wipeEnds(const DeviceTarget& device, Io& io);

/// The mkfs.fat command line creating a FAT32 file system labelled "VANTELIO" of `part`'s size
/// in the file open as descriptor 3, with `part`'s start as its hidden sectors.
std::vector<std::string> mkfsCommand(const FatPartition& part, std::uint32_t blockSize);

/// Creates the file system in `part` of the disk without ever letting go of it: mkfs.fat opens
/// a block device exclusively, which the disk held by us refuses, so it builds the file system
/// in a sparse memory file handed to it as /proc/self/fd/3, and the ranges it wrote are copied into
/// the partition through `device`. A failure becomes one line with how mkfs.fat ended ("exit
/// status 1") and its own message.
Result<> makeFileSystem(const DeviceTarget& device, const FatPartition& part, Io& io);

/// After the disk was held through a long step: sysfs still shows `disk` (same "dev", same
/// size) and `target` is still that device.
Result<> checkSameDisk(const DiskInfo& disk, const DeviceTarget& target);

}  // namespace helper
