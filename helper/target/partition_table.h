// The disk's partition table: one FAT32 partition in a DOS table (the format), or in a GPT
// behind a protective MBR (a Windows installer's files); and where the partitions a disk's
// table lists end (a save of its used part).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

/// The partition of a GPT disk: from 1 MiB to the last whole MiB before the backup GPT, capped
/// at 2^32−1 blocks (what FAT32 can count). blockCount is 0 when the disk is too small.
FatPartition gptPartition(std::uint64_t deviceBytes, std::uint32_t blockSize);

/// A GPT's bytes: `head` from block 0 (protective MBR, header, entry array), `tail` at
/// `tailOffset` (entry array, backup header in the last block).
struct GptTables {
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    std::uint64_t tailOffset = 0;
};

/// A GPT with `part` as its only entry, of type Microsoft basic data
/// (EBD0A0A2-B9E5-4433-9987-68B6B72699C7), named `name` (at most 36 UTF-16 units are kept),
/// behind a protective MBR (one entry of type 0xEE over the disk, capped at 2^32−1 blocks).
/// The disk's and the partition's GUIDs are version 4 GUIDs made from `random`.
GptTables buildGpt(const FatPartition& part, std::uint64_t deviceBytes, std::uint32_t blockSize,
                   const std::u16string& name, const std::array<std::uint8_t, 32>& random);

/// Writes both ends of `tables` (a failure is a write error).
Result<> writeGpt(const DeviceTarget& device, const GptTables& tables, Io& io);

/// Reads `length` bytes of the disk at `offset` (both multiples of its logical block); nullopt
/// when they cannot be read.
using ReadDisk = std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t offset,
                                                                        std::size_t length)>;

/// Where the last partition of the disk's table ends, in bytes (a whole number of blocks, at
/// most `deviceBytes`): a GPT's entries when its protective MBR says so (header and entry
/// array checked by their CRCs), else a DOS table's four entries (a logical partition lies in
/// its extended one). nullopt when the disk holds no table that can be trusted: no boot
/// signature, a status byte other than 00 or 80, no entry, a GPT that fails its checks.
std::optional<std::uint64_t> partitionsEnd(const ReadDisk& read, std::uint64_t deviceBytes,
                                           std::uint32_t blockSize);

/// The IEEE CRC-32 that GPT headers and entry arrays carry.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

}  // namespace helper
