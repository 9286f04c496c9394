// The disk's partition table: one FAT32 partition in a DOS table.
#pragma once

#include <array>
#include <cstdint>

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/target/disk.h"

namespace helper {

/// The partition the formatter creates, in logical blocks of the device.
struct FatPartition {
    std::uint64_t firstBlock = 0;
    std::uint64_t blockCount = 0;
};

/// From 1 MiB to the end of the disk, capped at what a DOS table can describe (2^32-1 blocks).
/// blockCount is 0 when the disk is too small to hold it.
FatPartition fatPartition(std::uint64_t deviceBytes, std::uint32_t blockSize);

/// A DOS master boot record (first 512 bytes of the disk) with `part` as its only entry:
/// type 0x0c (FAT32, LBA), not bootable, CHS fields for 255 heads and 63 sectors per track and
/// saturated past cylinder 1023, disk signature `diskId`, boot signature 55 AA.
std::array<std::uint8_t, 512> buildMbr(const FatPartition& part, std::uint32_t diskId);

/// Writes block 0: the MBR of buildMbr() followed by zeros up to the logical block size.
Result<> writePartitionTable(const DeviceTarget& device, const FatPartition& part, Io& io);

}  // namespace helper
