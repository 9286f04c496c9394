// A job's drive as the desktop hears of it: its name for people, and whether the disk under its
// kernel name at the end of the job is still the one it started on.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/drives.h"
#include "support.h"
#include "sysfs_fixture.h"

namespace {

using apptest::SysfsTree;
using apptest::UsbIdentity;
using apptest::writeFile;

TEST(DriveIdentity, NamesTheDriveByItsUSBDeviceElseByItsPath) {
    SysfsTree tree;
    tree.addUSBDisk("sdb", "2-1");
    tree.addUSBDisk("sdc", "2-2", UsbIdentity{.manufacturer = ""});
    tree.addBlock("loop0", "virtual/block/loop0");
    const struct {
        const char* device;
        bool present;
        const char* name;
    } cases[] = {
        {"/dev/sdb", true, "SanDisk Cruzer Blade (/dev/sdb)"},
        {"/dev/sdc", true, "Cruzer Blade (/dev/sdc)"},
        {"/dev/loop0", true, "/dev/loop0"},  // no USB device above it
        {"/dev/sdz", false, "/dev/sdz"},
    };
    for (const auto& c : cases) {
        const DriveIdentity drive = identifyDrive(tree.classDir(), c.device);
        EXPECT_EQ(drive.present, c.present) << c.device;
        EXPECT_EQ(drive.name, c.name) << c.device;
    }
}

TEST(DriveIdentity, TellsAStickThatVanishedOrCameBackAsAnotherDisk) {
    SysfsTree tree;
    const std::string dir = tree.addUSBDisk("sdb", "2-1");
    writeFile(dir + "/diskseq", "17\n");
    const DriveIdentity before = identifyDrive(tree.classDir(), "/dev/sdb");
    EXPECT_EQ(before.diskseq, "17");
    EXPECT_FALSE(driveReplaced(before, identifyDrive(tree.classDir(), "/dev/sdb")));

    // Lost over a suspend and back under the same name: the kernel counts it as a new disk.
    writeFile(dir + "/diskseq", "18\n");
    EXPECT_TRUE(driveReplaced(before, identifyDrive(tree.classDir(), "/dev/sdb")));

    std::filesystem::remove(tree.classDir() + "/sdb");
    EXPECT_TRUE(driveReplaced(before, identifyDrive(tree.classDir(), "/dev/sdb")));
    // A drive that was never there to begin with was not disconnected.
    EXPECT_FALSE(driveReplaced(identifyDrive(tree.classDir(), "/dev/sdz"),
                               identifyDrive(tree.classDir(), "/dev/sdz")));
}

}  // namespace
