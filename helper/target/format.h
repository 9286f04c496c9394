// Reformatting a disk: wipe old signatures, mkfs.fat into the partition, and the check that the
// disk held through it is still the same.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/target/disk.h"
#include "helper/target/partition_table.h"

namespace helper {

/// What wiping and formatting work in, made before anything on the drive changes, so that
/// running out of memory or descriptors still means nothing was written: a MiB of zeros (the
/// wipe, a burn's too), and for a file system a MiB to copy it through and the memory file
/// mkfs.fat writes into (empty until then).
struct FormatBuffers {
    AlignedBuffer zeros;
    AlignedBuffer copy;
    Fd memory;
};

/// Allocates them, the copy buffer and memory file only `forFileSystem`. A failure is an
/// internal error (nothing was written yet); a failed allocation throws std::bad_alloc.
Result<FormatBuffers> formatBuffers(bool forFileSystem);

/// What wipeEnds zeroes on a disk of `size` bytes: its first MiB and its last (from a block
/// boundary), as [first, end) byte ranges; the second is empty on a disk of a MiB or less.
std::array<std::pair<std::uint64_t, std::uint64_t>, 2> wipedRanges(std::uint64_t size,
                                                                   std::uint32_t blockSize);

/// Removes what blkid would find of earlier file systems, RAID members and partition tables:
/// zeroes the first and the last MiB of the disk, which hold the MBR, both GPT headers and their
/// entry arrays, and the superblocks blkid probes at the start (FAT, NTFS, ext, XFS, btrfs,
/// ISO 9660, LUKS, LVM, md 1.1/1.2) and at the end (md 0.90/1.0, ZFS's last labels).
/// A failure is a write error (the drive is partly wiped). Writes from `buffers` (allocated
/// here when not given).
Result<> wipeEnds(const DeviceTarget& device, Io& io, const FormatBuffers* buffers = nullptr);

/// The mkfs.fat command line creating a FAT32 file system labelled `label` of `part`'s size
/// in the file open as descriptor 3, with `part`'s start as its hidden sectors.
std::vector<std::string> mkfsCommand(const FatPartition& part, std::uint32_t blockSize,
                                     const std::string& label = "VANTELIO");

/// Runs mkfs.fat for `part` of a disk of `blockSize`-byte blocks into `buffers.memory` (left
/// there, not yet on the disk), in a process group of its own; a stop (stop.h) kills it at once
/// with the stop's failure. Any other failure names `devicePath` and gives how mkfs.fat ended and
/// its own message (ExitCode::formatError).
Result<> buildFileSystem(const FatPartition& part, std::uint32_t blockSize,
                         const std::string& label, const std::string& devicePath,
                         const FormatBuffers& buffers);

/// The byte ranges [first, second) of `memory` that hold data (what mkfs.fat wrote into it: boot
/// sectors, both FATs, the root folder), in order; the rest is a hole. Error text on failure.
std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::string> writtenRanges(
    int memory);

/// Copies the ranges mkfs.fat wrote into `buffers.memory` (boot sectors, both FATs, the root
/// folder) into `part` of the disk through `device`; a stop ends it between two MiB.
Result<> copyFileSystem(const DeviceTarget& device, const FatPartition& part, Io& io,
                        const FormatBuffers& buffers);

/// Creates the file system in `part` of the disk without ever letting go of it: mkfs.fat opens
/// a block device exclusively, which the disk held by us refuses, so it builds the file system
/// in a sparse memory file handed to it as /proc/self/fd/3, and the ranges it wrote are copied into
/// the partition through `device`. A failure becomes one line with how mkfs.fat ended ("exit
/// status 1") and its own message. mkfs.fat runs in a process group of its own (a Ctrl-C to the
/// helper's group does not reach it); a stop (stop.h) kills it at once, or ends the copy
/// between two MiB, with the stop's failure. Works in `buffers` (made here when not given).
Result<> makeFileSystem(const DeviceTarget& device, const FatPartition& part, Io& io,
                        FormatBuffers* buffers = nullptr);

/// After the disk was held through a long step: sysfs still shows `disk` (same "dev", same
/// size) and `target` is still that device.
Result<> checkSameDisk(const DiskInfo& disk, const DeviceTarget& target);

}  // namespace helper
