// A save's pieces that need no drive: the format its file's name asks for, and where the
// partitions of a disk's table end (--used-only). Whole saves run on loop devices in save.sh.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "helper/source/encode.h"
#include "helper/target/partition_table.h"

namespace helper {
namespace {

TEST(SaveFormat, ToldByTheEndingOfTheName) {
    struct Case {
        const char* name;
        std::optional<Format> format;
    };
    const Case cases[] = {
        {"/home/me/stick.img", Format::raw},
        {"/home/me/stick.img.zst", Format::zstd},
        {"/home/me/stick.img.xz", Format::xz},
        {"/home/me/Stick.IMG.GZ", Format::gzip},
        {"/home/me/.stick.img.zst", Format::zstd},
        {"/home/me/.img.zst", std::nullopt},  // the ending alone is no name
        {"/home/me/.img", std::nullopt},
        {"/home/me/stick.iso", std::nullopt},
        {"/home/me/stick.zst", std::nullopt},
        {"/home/me/stick.img.bz2", std::nullopt},
        {"/home/me.img/stick", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saveFormatOf(c.name), c.format) << c.name;
    }
}

/// A disk of `bytes` held in memory, read as the save reads the real one.
struct Disk {
    std::vector<std::uint8_t> bytes;
    std::uint32_t block = 512;

    std::optional<std::uint64_t> end() const {
        return partitionsEnd(
            [&](std::uint64_t offset,
                std::size_t length) -> std::optional<std::vector<std::uint8_t>> {
                if (offset + length > bytes.size()) {
                    return std::nullopt;
                }
                return std::vector<std::uint8_t>(
                    bytes.begin() + static_cast<long>(offset),
                    bytes.begin() + static_cast<long>(offset + length));
            },
            bytes.size(), block);
    }
    /// DOS entry `i`: status, type, first block, block count.
    void entry(int i, std::uint8_t status, std::uint8_t type, std::uint32_t first,
               std::uint32_t count) {
        std::uint8_t* e = bytes.data() + 446 + 16 * i;
        e[0] = status;
        e[4] = type;
        std::memcpy(e + 8, &first, 4);
        std::memcpy(e + 12, &count, 4);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
    }
};

TEST(PartitionsEnd, ADosTableEndsWithItsFurthestEntry) {
    Disk disk{std::vector<std::uint8_t>(64 << 20)};
    EXPECT_EQ(disk.end(), std::nullopt);  // no boot signature: no table
    disk.entry(0, 0x80, 0x0c, 2048, 20480);
    disk.entry(2, 0x00, 0x05, 40000, 10000);  // an extended one: its logical ones lie inside
    EXPECT_EQ(disk.end(), std::uint64_t{50000} * 512);
    disk.entry(3, 0x00, 0x83, 100000, 1 << 20);  // past the disk's end: the disk's end
    EXPECT_EQ(disk.end(), std::uint64_t{64} << 20);
    disk.entry(1, 0x41, 0x83, 1, 1);  // a status byte no table has: boot code, not a table
    EXPECT_EQ(disk.end(), std::nullopt);

    Disk empty{std::vector<std::uint8_t>(1 << 20)};
    empty.entry(0, 0, 0, 0, 0);  // a signature and no entry
    EXPECT_EQ(empty.end(), std::nullopt);
}

TEST(PartitionsEnd, AGptIsReadBehindItsProtectiveMbrAndChecked) {
    for (std::uint32_t block : {512u, 4096u}) {
        const std::uint64_t bytes = std::uint64_t{64} << 20;
        FatPartition part{(1 << 20) / block, (8 << 20) / block};
        std::array<std::uint8_t, 32> random{};
        GptTables gpt = buildGpt(part, bytes, block, u"DATA", random);
        Disk disk{std::vector<std::uint8_t>(bytes), block};
        std::memcpy(disk.bytes.data(), gpt.head.data(), gpt.head.size());
        EXPECT_EQ(disk.end(), std::uint64_t{9} << 20) << block;  // not the 0xEE entry's end
        disk.bytes[block + 90] ^= 1;                             // the header's CRC no longer holds
        EXPECT_EQ(disk.end(), std::nullopt) << block;
        std::memcpy(disk.bytes.data(), gpt.head.data(), gpt.head.size());
        disk.bytes[2 * block + 40] ^= 1;  // the first entry's end: the entries' CRC fails
        EXPECT_EQ(disk.end(), std::nullopt) << block;
    }
}

}  // namespace
}  // namespace helper
