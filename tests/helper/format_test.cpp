// The partition table the formatter writes, read back by sfdisk, and the mkfs.fat command line.
#include "helper/target/format.h"

#include <gtest/gtest.h>

#include "base/le.h"
#include "helper/target/partition_table.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;
using base::le32;

TEST(FatPartition, StartsAtOneMebibyteAndEndsAtTheDiskOrTheTableLimit) {
    struct Case {
        std::uint64_t bytes;
        std::uint32_t block;
        std::uint64_t first, count;
    };
    const Case cases[] = {
        {64ull << 20, 512, 2048, 131072 - 2048},
        {(64ull << 20) + 1000, 512, 2048, 131072 - 2048 + 1},  // a partial block is not used
        {64ull << 20, 4096, 256, 16384 - 256},
        {3ull << 40, 512, 2048, 0xFFFFFFFFull},  // beyond what a DOS table can describe
        {1ull << 20, 512, 2048, 0},              // no room
    };
    for (const auto& c : cases) {
        auto p = fatPartition(c.bytes, c.block);
        EXPECT_EQ(p.firstBlock, c.first) << c.bytes;
        EXPECT_EQ(p.blockCount, c.count) << c.bytes;
    }
}

TEST(Mbr, OneFat32LbaEntryWithSaturatedChsPastCylinder1023) {
    FatPartition part{2048, (16ull << 30) / 512 - 2048};
    auto mbr = buildMbr(part, 0x12345678);
    EXPECT_EQ(le32(&mbr[440]), 0x12345678u);
    const std::uint8_t* e = &mbr[446];
    EXPECT_EQ(e[0], 0x00);
    EXPECT_EQ(e[4], 0x0c);
    // LBA 2048 = cylinder 0, head 32, sector 33.
    EXPECT_EQ(e[1], 32);
    EXPECT_EQ(e[2], 33);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(e[5], 0xFE);
    EXPECT_EQ(e[6], 0xFF);
    EXPECT_EQ(e[7], 0xFF);
    EXPECT_EQ(le32(&e[8]), 2048u);
    EXPECT_EQ(le32(&e[12]), part.blockCount);
    for (int i = 462; i < 510; ++i) {
        EXPECT_EQ(mbr[i], 0) << i;  // the other three entries are empty
    }
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

// sfdisk, reading a disk image that holds only our table, sees exactly one FAT32 partition.
TEST(Mbr, SfdiskReadsTheTable) {
    TempDir dir;
    const std::uint64_t bytes = 64ull << 20;
    FatPartition part = fatPartition(bytes, 512);
    auto mbr = buildMbr(part, 0xcafe0001);
    std::vector<std::uint8_t> disk(mbr.begin(), mbr.end());
    writeFile(dir.path() / "disk", disk);
    fs::resize_file(dir.path() / "disk", bytes);
    auto dump = base::runCollecting({"/sbin/sfdisk", "--dump", (dir.path() / "disk").string()});
    if (!dump) {
        GTEST_SKIP() << dump.error().text;
    }
    ASSERT_TRUE(dump->outcome) << dump->output;
    EXPECT_NE(dump->output.find("label: dos"), std::string::npos) << dump->output;
    EXPECT_NE(dump->output.find("label-id: 0xcafe0001"), std::string::npos) << dump->output;
    EXPECT_NE(dump->output.find("disk1 : start=        2048, size=      129024, type=c\n"),
              std::string::npos)
        << dump->output;
    EXPECT_EQ(dump->output.find("disk2"), std::string::npos) << dump->output;
}

TEST(Mkfs, RunsByAbsolutePathOnTheInheritedDescriptorWithThePartitionsStartHidden) {
    FatPartition part{2048, 129024};
    EXPECT_EQ(mkfsCommand(part, 512),
              (std::vector<std::string>{"/sbin/mkfs.fat", "-F", "32", "-n", "VANTELIO", "-S", "512",
                                        "-h", "2048", "--mbr=n", "/proc/self/fd/3", "64512"}));
    // With 4 KiB logical blocks the sector size and the hidden sectors count those blocks.
    FatPartition big{256, 16128};
    auto cmd = mkfsCommand(big, 4096);
    EXPECT_EQ(cmd[6], "4096");
    EXPECT_EQ(cmd[8], "256");
    EXPECT_EQ(cmd.back(), "64512");
}

TEST(Mkfs, AFailureIsOneLineWithTheToolsOwnReason) {
    // mkfs.fat runs but cannot fit a FAT32 file system in 1 KiB.
    TempDir dir;
    writeFile(dir.path() / "tiny", std::vector<std::uint8_t>(4096));
    DeviceTarget tiny{Fd(::open((dir.path() / "tiny").c_str(), O_RDWR | O_CLOEXEC)), 4096, 512,
                      (dir.path() / "tiny").string()};
    auto r = makeFileSystem(tiny, FatPartition{0, 2}, systemIo());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ExitCode::formatError);
    const std::string& m = r.error().message;
    EXPECT_TRUE(m.starts_with("cannot format " + (dir.path() / "tiny").string() +
                              ": mkfs.fat failed: exit status "))
        << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    EXPECT_EQ(m.find("mkfs.fat 4."), std::string::npos) << m;  // no version banner
}

}  // namespace
}  // namespace helper
