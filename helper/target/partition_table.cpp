/*
 * Computes partition tables in memory, writes them to a disk, and reads a disk's table back to
 * find where its partitions end. For writing, one function sizes the partition, a second turns it
 * into bytes and a third sends them to the device through aligned buffers. A zero blockCount must
 * not reach the build step, because the last block is computed as firstBlock + blockCount - 1.
 * Reading goes through a callback and checks signatures, bounds and CRCs before using the numbers
 * found. Both directions share crc32, whose lookup table is the only state kept between calls.
 */
#include "helper/target/partition_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/le.h"

namespace helper {
namespace {

using base::putLe16;
using base::putLe32;
using base::putLe64;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

/// Cylinder-head-sector address of `lba` for 255 heads and 63 sectors per track, as three MBR
/// bytes; addresses past cylinder 1023 saturate to 1023/254/63 (FE FF FF).
void putChs(std::uint8_t* out, std::uint64_t lba) {
    std::uint64_t cylinder = lba / (255 * 63);
    std::uint64_t head = (lba / 63) % 255;
    // Sectors count from 1, heads and cylinders from 0: block 2048 is cylinder 0, head 32, sector
    // 33, stored as 20 21 00.
    std::uint64_t sector = lba % 63 + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = 254;
        sector = 63;
    }
    out[0] = static_cast<std::uint8_t>(head);
    // The sector needs only the low six bits, so bits 8 and 9 of the cylinder travel in the top
    // two.
    out[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    out[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

// The array takes 128 * 128 = 16384 bytes: 32 blocks of 512 bytes, or 4 of 4096.
constexpr std::size_t kGptEntries = 128;
constexpr std::size_t kGptEntrySize = 128;
// GPT stores a GUID's first three fields little-endian, so EBD0A0A2 begins with A2 here; the last
// eight bytes keep their written order.
constexpr std::uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                         0x99, 0x87, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

/// A version 4 GUID, in GPT's byte order, from 16 random bytes.
void putGuid(std::uint8_t* out, const std::uint8_t* random) {
    std::memcpy(out, random, 16);
    // The version nibble sits in byte 7, not 6, because the third field is little-endian; byte 8
    // carries the variant bits.
    out[7] = static_cast<std::uint8_t>((out[7] & 0x0F) | 0x40);
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
}

/// One GPT header of `block` bytes.
void putGptHeader(std::uint8_t* h, std::uint64_t self, std::uint64_t other, std::uint64_t first,
                  std::uint64_t last, const std::uint8_t* diskGuid, std::uint64_t entriesAt,
                  std::uint32_t entriesCrc) {
    // `h` must point at zeroed bytes: the reserved field at 20 is not written here, and the CRC
    // field at 16 has to be zero while the checksum is taken.
    std::memcpy(h, "EFI PART", 8);
    putLe32(h + 8, 0x00010000);
    putLe32(h + 12, 92);
    putLe64(h + 24, self);
    putLe64(h + 32, other);
    putLe64(h + 40, first);
    putLe64(h + 48, last);
    std::memcpy(h + 56, diskGuid, 16);
    putLe64(h + 72, entriesAt);
    putLe32(h + 80, kGptEntries);
    putLe32(h + 84, kGptEntrySize);
    putLe32(h + 88, entriesCrc);
    // Has to come last, since it covers all 92 header bytes, including the CRC of the entries.
    putLe32(h + 16, crc32(h, 92));
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    // Built on the first call and reused; each slot holds the effect of shifting one byte value
    // through the reflected polynomial, so the loop below handles a byte per step.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

FatPartition gptPartition(std::uint64_t deviceBytes, std::uint32_t blockSize) {
    FatPartition p;
    const std::uint64_t align = kMiB / blockSize;
    const std::uint64_t entryBlocks = kGptEntries * kGptEntrySize / blockSize;
    const std::uint64_t blocks = deviceBytes / blockSize;
    p.firstBlock = align;
    // Also keeps the unsigned subtraction below from wrapping. With 512-byte blocks the minimum is
    // 2 + 64 + 4096 = 4162 blocks.
    if (blocks < 2 + 2 * entryBlocks + 2 * align) {
        return p;
    }
    const std::uint64_t lastUsable = blocks - 2 - entryBlocks;
    // For 64 MiB in 512-byte blocks, lastUsable is 131038, so end rounds down to 129024 and the
    // partition gets 126976 blocks, or 62 MiB.
    const std::uint64_t end = (lastUsable + 1) / align * align;  // one past the last block
    if (end <= p.firstBlock) {
        return p;
    }
    p.blockCount = std::min<std::uint64_t>(end - p.firstBlock, 0xFFFFFFFFu);
    return p;
}

GptTables buildGpt(const FatPartition& part, std::uint64_t deviceBytes, std::uint32_t blockSize,
                   const std::u16string& name, const std::array<std::uint8_t, 32>& random) {
    const std::uint64_t blocks = deviceBytes / blockSize;
    const std::uint64_t entryBytes = kGptEntries * kGptEntrySize;
    const std::uint64_t entryBlocks = entryBytes / blockSize;
    GptTables t;
    t.head.assign((2 + entryBlocks) * blockSize, 0);
    t.tail.assign((1 + entryBlocks) * blockSize, 0);
    // The backup array comes before its header, so the tail finishes exactly at the device's last
    // whole block. `deviceBytes` must be the size the partition was computed from, or the two may
    // overlap.
    t.tailOffset = (blocks - 1 - entryBlocks) * blockSize;

    // Protective MBR.
    std::uint8_t* mbr = t.head.data();
    std::uint8_t* pe = mbr + 446;
    pe[1] = 0x00;
    pe[2] = 0x02;
    pe[3] = 0x00;
    pe[4] = 0xEE;
    pe[5] = pe[6] = pe[7] = 0xFF;
    putLe32(pe + 8, 1);
    // The entry starts at block 1, hence one block fewer than the disk has.
    putLe32(pe + 12, std::min<std::uint64_t>(blocks - 1, 0xFFFFFFFFu));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;

    // The entry array, the same at both ends.
    std::uint8_t* entries = t.head.data() + 2 * blockSize;
    std::memcpy(entries, kBasicData, 16);
    // The second half of `random` goes to the partition and the first half to the disk, so the two
    // GUIDs come from separate bytes.
    putGuid(entries + 16, random.data() + 16);
    putLe64(entries + 32, part.firstBlock);
    putLe64(entries + 40, part.firstBlock + part.blockCount - 1);
    // 36 units fill the entry exactly (56 + 2 * 36 = 128); a shorter name is ended by the zeros
    // already there.
    for (std::size_t i = 0; i < name.size() && i < 36; ++i) {
        putLe16(entries + 56 + 2 * i, name[i]);
    }
    // The copy and the CRC must follow the last change to the entry, or the backup array or both
    // headers would disagree with it.
    std::memcpy(t.tail.data(), entries, entryBytes);
    const std::uint32_t entriesCrc = crc32(entries, entryBytes);

    std::uint8_t diskGuid[16];
    putGuid(diskGuid, random.data());
    const std::uint64_t first = 2 + entryBlocks;
    const std::uint64_t last = blocks - 2 - entryBlocks;
    // The two headers mirror each other: own and other position swap, and each points to its own
    // copy of the array.
    putGptHeader(t.head.data() + blockSize, 1, blocks - 1, first, last, diskGuid, 2, entriesCrc);
    putGptHeader(t.tail.data() + entryBlocks * blockSize, blocks - 1, 1, first, last, diskGuid,
                 blocks - 1 - entryBlocks, entriesCrc);
    return t;
}

Result<> writeGpt(const DeviceTarget& device, const GptTables& tables, Io& io) {
    const std::size_t align = device.bufferAlignment();
    // The tail goes first, so if that write fails, block 0 and the primary header have not been
    // touched.
    for (auto [bytes, offset] :
         {std::pair{&tables.tail, tables.tailOffset}, std::pair{&tables.head, std::uint64_t{0}}}) {
        AlignedBuffer buf(bytes->size(), align);
        std::memcpy(buf.data(), bytes->data(), bytes->size());
        if (auto w =
                writeFull(io, device.fd.get(), buf.data(), buf.size(), offset, device.blockSize);
            !w) {
            return fail(ExitCode::writeError,
                        "writing the partition table of " + device.path +
                            " failed: " + errnoText(w.error()),
                        {codes::tableWriteFailed,
                         {{"drive", device.path}, {"detail", errnoText(w.error())}}});
        }
    }
    return {};
}

FatPartition fatPartition(std::uint64_t deviceBytes, std::uint32_t blockSize) {
    FatPartition p;
    p.firstBlock = kMiB / blockSize;
    std::uint64_t blocks = deviceBytes / blockSize;
    if (blocks <= p.firstBlock) {
        return p;
    }
    // The cap applies to the length, not to the end. An 8 MiB disk with 512-byte blocks gives
    // 16384 - 2048 = 14336.
    p.blockCount = std::min<std::uint64_t>(blocks - p.firstBlock, 0xFFFFFFFFu);
    return p;
}

std::array<std::uint8_t, 512> buildMbr(const FatPartition& part, std::uint32_t diskId) {
    std::array<std::uint8_t, 512> mbr{};
    putLe32(&mbr[440], diskId);
    std::uint8_t* entry = &mbr[446];
    entry[0] = 0x00;  // not bootable
    putChs(&entry[1], part.firstBlock);
    entry[4] = 0x0c;  // FAT32 with LBA addressing
    putChs(&entry[5], part.firstBlock + part.blockCount - 1);
    putLe32(&entry[8], part.firstBlock);
    putLe32(&entry[12], part.blockCount);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
}

Result<> writePartitionTable(const DeviceTarget& device, const FatPartition& part, Io& io) {
    std::uint32_t diskId = 0;
    if (getentropy(&diskId, sizeof diskId) != 0 || diskId == 0) {
        diskId = 0x56414e54;  // any non-zero id will do when no entropy is at hand
    }
    auto mbr = buildMbr(part, diskId);
    const std::size_t align = device.bufferAlignment();
    AlignedBuffer block(device.blockSize, align);
    // The device is written in whole logical blocks, so the 512-byte record is placed in a
    // block-sized buffer; blockSize must be at least 512.
    std::memcpy(block.data(), mbr.data(), mbr.size());
    if (auto w = writeFull(io, device.fd.get(), block.data(), block.size(), 0, device.blockSize);
        !w) {
        return fail(
            ExitCode::formatError,
            "cannot format " + device.path +
                ": writing the partition table failed: " + errnoText(w.error()),
            {codes::formatTableFailed, {{"drive", device.path}, {"detail", errnoText(w.error())}}});
    }
    return {};
}

namespace {

/// The end of the last entry of the GPT whose header is in block 1; nullopt when it fails a
/// check.
std::optional<std::uint64_t> gptEnd(const ReadDisk& read, std::uint32_t blockSize) {
    auto header = read(blockSize, blockSize);
    if (!header || header->size() < 92 || std::memcmp(header->data(), "EFI PART", 8) != 0) {
        return std::nullopt;
    }
    std::uint8_t* h = header->data();
    const std::uint64_t headerSize = base::le32(h + 12);
    // The lower bound makes the CRC cover every field used below; the upper one keeps it within
    // the one block requested.
    if (headerSize < 92 || headerSize > blockSize) {
        return std::nullopt;
    }
    const auto headerCrc = base::le32(h + 16);
    // The stored CRC was computed with its own field zeroed, so it is saved first and then
    // cleared.
    std::memset(h + 16, 0, 4);
    if (crc32(h, static_cast<std::size_t>(headerSize)) != headerCrc) {
        return std::nullopt;
    }
    const std::uint64_t entriesAt = base::le64(h + 72);
    const std::uint64_t count = base::le32(h + 80);
    const std::uint64_t entrySize = base::le32(h + 84);
    const auto entriesCrc = base::le32(h + 88);
    // At most 4 MiB of entries (128 of 128 bytes is the rule).
    if (entrySize < 128 || entrySize % 8 != 0 || count == 0 || count * entrySize > (4u << 20) ||
        entriesAt < 2 || entriesAt > UINT64_MAX / blockSize / 2) {
        return std::nullopt;
    }
    const std::uint64_t bytes = count * entrySize;
    // Reads are whole blocks but the CRC covers only the entries: 100 entries of 128 bytes are
    // 12800 bytes, read as 16384 with 4096-byte blocks.
    auto entries = read(entriesAt * blockSize, static_cast<std::size_t>(roundUp(bytes, blockSize)));
    if (!entries || entries->size() < bytes ||
        crc32(entries->data(), static_cast<std::size_t>(bytes)) != entriesCrc) {
        return std::nullopt;
    }
    std::uint64_t end = 0;
    static constexpr std::uint8_t kUnused[16] = {};
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* e = entries->data() + i * entrySize;
        if (std::memcmp(e, kUnused, 16) == 0) {
            continue;
        }
        const std::uint64_t last = base::le64(e + 40);
        // Passes over an entry whose end in bytes would not fit in 64 bits.
        if (last < UINT64_MAX / blockSize - 1) {
            end = std::max(end, (last + 1) * blockSize);
        }
    }
    // Stays 0 when no entry is in use, which partitionsEnd() turns into nullopt.
    return end;
}

}  // namespace

std::optional<std::uint64_t> partitionsEnd(const ReadDisk& read, std::uint64_t deviceBytes,
                                           std::uint32_t blockSize) {
    if (blockSize < 512) {
        return std::nullopt;
    }
    auto first = read(0, blockSize);
    if (!first || first->size() < 512 || (*first)[510] != 0x55 || (*first)[511] != 0xAA) {
        return std::nullopt;
    }
    const std::uint8_t* mbr = first->data();
    std::uint64_t end = 0;
    bool protective = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = mbr + 446 + 16 * i;
        // Checked before the empty-slot test, so a bad status byte in an unused slot rejects the
        // table too.
        if (e[0] != 0x00 && e[0] != 0x80) {
            return std::nullopt;  // boot code or a file system's boot sector, not a table
        }
        const std::uint64_t start = base::le32(e + 8);
        const std::uint64_t count = base::le32(e + 12);
        if (e[4] == 0 || count == 0) {
            continue;
        }
        protective |= e[4] == 0xEE;
        // Entries may be in any order, hence the maximum. Start 2048 and count 14336 with 512-byte
        // blocks end at 8 MiB.
        end = std::max(end, (start + count) * blockSize);
    }
    if (protective) {
        auto gpt = gptEnd(read, blockSize);
        if (!gpt) {
            return std::nullopt;
        }
        // Replaces the MBR's figure instead of joining it, as a protective entry spans the disk
        // whatever the partitions use.
        end = *gpt;
    }
    if (end == 0) {
        return std::nullopt;
    }
    // A table may claim more than the device holds, for instance after being copied from a larger
    // disk; the result stops at the last whole block.
    return std::min(end, deviceBytes / blockSize * blockSize);
}

}  // namespace helper
