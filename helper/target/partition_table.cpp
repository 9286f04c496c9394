#include "helper/target/partition_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace helper {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

/// Cylinder-head-sector address of `lba` for 255 heads and 63 sectors per track, as three MBR
/// bytes; addresses past cylinder 1023 saturate to 1023/254/63 (FE FF FF).
void putChs(std::uint8_t* out, std::uint64_t lba) {
    std::uint64_t cylinder = lba / (255 * 63);
    std::uint64_t head = (lba / 63) % 255;
    std::uint64_t sector = lba % 63 + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = 254;
        sector = 63;
    }
    out[0] = static_cast<std::uint8_t>(head);
    out[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    out[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

void putLe32(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace

FatPartition fatPartition(std::uint64_t deviceBytes, std::uint32_t blockSize) {
    FatPartition p;
    p.firstBlock = kMiB / blockSize;
    std::uint64_t blocks = deviceBytes / blockSize;
    if (blocks <= p.firstBlock) {
        return p;
    }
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
    std::memcpy(block.data(), mbr.data(), mbr.size());
    if (auto w = writeFull(io, device.fd.get(), block.data(), block.size(), 0, device.blockSize);
        !w) {
        return fail(ExitCode::formatError,
                    "cannot format " + device.path +
                        ": writing the partition table failed: " + errnoText(w.error()));
    }
    return {};
}

}  // namespace helper
