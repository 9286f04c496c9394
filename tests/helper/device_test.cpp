// The device checks against sysfs, mountinfo and swaps fixtures. The only real thing needed is
// one block device node (a loop device's) for the node checks; nothing is opened or written.
#include "device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text << "\n";
}

class DeviceTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Any block node will do; its sysfs entry is the fixture's.
        for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/loop7"}) {
            struct stat st {};
            if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
                node = candidate;
                nodeDev =
                    std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
                break;
            }
        }
        if (node.empty()) {
            GTEST_SKIP() << "no loop device node in /dev";
        }
        name = node.substr(5);
        paths.classBlock = dir.path() / "class-block";
        paths.mountinfo = dir.path() / "mountinfo";
        paths.swaps = dir.path() / "swaps";
        fs::create_directories(paths.classBlock);
        put(paths.mountinfo, "22 28 0:21 / /proc rw,relatime - proc proc rw");
        put(paths.swaps, "Filename\tType\tSize\tUsed\tPriority");
    }

    /// The node's name as a disk: below a USB device unless `usb` is false.
    fs::path addDisk(bool usb = true, const std::string& dev = "", const std::string& ro = "0",
                     const std::string& size = "131072") {
        fs::path parent = usb ? dir.path() /
                                    "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/"
                                    "target3:0:0/3:0:0:0/block"
                              : dir.path() / "devices/virtual/block";
        fs::path block = parent / name;
        fs::create_directories(block);
        put(block / "dev", dev.empty() ? nodeDev : dev);
        put(block / "ro", ro);
        put(block / "size", size);
        fs::remove(paths.classBlock / name);
        fs::create_directory_symlink(block, paths.classBlock / name);
        return block;
    }

    TempDir dir;
    SystemPaths paths;
    std::string node, nodeDev, name;
};

TEST_F(DeviceTest, AcceptsAUsbWholeDiskAndListsItsPartitions) {
    fs::path block = addDisk();
    fs::create_directories(block / (name + "p1"));
    put(block / (name + "p1/partition"), "1");
    put(block / (name + "p1/dev"), "259:42");
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk) << disk.error().message;
    EXPECT_EQ(disk->path, node);
    EXPECT_EQ(disk->sizeBytes, 131072u * 512);
    ASSERT_EQ(disk->members.size(), 2u);
    EXPECT_EQ(disk->members[1], makedev(259, 42));
    EXPECT_EQ(disk->memberNames[1], "/dev/" + name + "p1");
}

TEST_F(DeviceTest, RefusesEverythingButAUsbWholeDisk) {
    struct Case {
        const char* what;
        std::function<std::string(DeviceTest&)> setUp;  // returns the DEVICE argument
        const char* text;
    };
    const std::vector<Case> cases = {
        {"outside /dev",
         [](DeviceTest& t) {
             t.addDisk();
             return "/tmp/" + t.name;
         },
         "/dev/NAME"},
        {"/dev/ alone",
         [](DeviceTest& t) {
             t.addDisk();
             return std::string("/dev/");
         },
         "/dev/NAME"},
        {"/dev/.",
         [](DeviceTest& t) {
             t.addDisk();
             return std::string("/dev/.");
         },
         "/dev/NAME"},
        {"dot-dot",
         [](DeviceTest& t) {
             t.addDisk();
             return "/dev/../dev/" + t.name;
         },
         "/dev/NAME"},
        {"sub-directory",
         [](DeviceTest& t) {
             t.addDisk();
             return "/dev/disk/" + t.name;
         },
         "/dev/NAME"},
        {"dot-dot inside a name",
         [](DeviceTest& t) {
             t.addDisk();
             return "/dev/" + t.name + "..";
         },
         "/dev/NAME"},
        {"unknown to the kernel", [](DeviceTest&) { return std::string("/dev/sdzz"); },
         "no block device"},
        {"node and sysfs disagree",
         [](DeviceTest& t) {
             t.addDisk(true, "7:250");
             return t.node;
         },
         "but the kernel's"},
        {"partition",
         [](DeviceTest& t) {
             put(t.addDisk() / "partition", "1");
             return t.node;
         },
         "partition"},
        {"not on USB",
         [](DeviceTest& t) {
             t.addDisk(false);
             return t.node;
         },
         "not attached over USB"},
        {"read-only",
         [](DeviceTest& t) {
             t.addDisk(true, "", "1");
             return t.node;
         },
         "read-only"},
        {"no medium",
         [](DeviceTest& t) {
             t.addDisk(true, "", "0", "0");
             return t.node;
         },
         "no medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string device = c.setUp(*this);
        auto disk = inspectDevice(device, paths);
        ASSERT_FALSE(disk);
        EXPECT_EQ(disk.error().code, ExitCode::refusedTarget);
        EXPECT_TRUE(disk.error().message.starts_with("refusing " + device + ": "))
            << disk.error().message;
        EXPECT_NE(disk.error().message.find(c.text), std::string::npos) << disk.error().message;
        fs::remove_all(paths.classBlock / name);
        fs::remove_all(dir.path() / "devices");
    }
}

TEST_F(DeviceTest, RefusesADiskHoldingTheRunningSystem) {
    addDisk();
    fs::path block = fs::canonical(paths.classBlock / name);
    fs::create_directories(block / (name + "p2"));
    put(block / (name + "p2/partition"), "2");
    put(block / (name + "p2/dev"), "259:43");
    // MAJ:MIN of the disk or a partition; btrfs shows an anonymous one and names the source.
    const std::string d = nodeDev;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"30 1 " + d + " / / rw - ext4 " + node + " rw", "mounted on /"},
        {"30 1 259:43 / /boot rw - vfat /dev/sdq2 rw", "p2 is mounted on /boot"},
        {"30 1 259:43 / /usr rw shared:1 - ext4 /dev/sdq2 rw", "mounted on /usr"},
        {"30 1 259:43 / /var rw - ext4 /dev/sdq2 rw", "mounted on /var"},
        {"30 1 0:55 /@home /home rw - btrfs " + node + " rw", "mounted on /home"},
    };
    for (const auto& [line, text] : cases) {
        SCOPED_TRACE(line);
        put(paths.mountinfo, line);
        auto disk = inspectDevice(node, paths);
        ASSERT_TRUE(disk);
        auto mounts = mountsToRelease(*disk, paths);
        ASSERT_FALSE(mounts);
        EXPECT_EQ(mounts.error().code, ExitCode::refusedTarget);
        EXPECT_NE(mounts.error().message.find(text), std::string::npos) << mounts.error().message;
    }

    put(paths.mountinfo, "22 28 0:21 / /proc rw,relatime - proc proc rw");
    put(paths.swaps, "Filename\tType\tSize\tUsed\tPriority\n" + node + "\tpartition\t1024\t0\t-2");
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk);
    auto mounts = mountsToRelease(*disk, paths);
    ASSERT_FALSE(mounts);
    EXPECT_NE(mounts.error().message.find("swap"), std::string::npos);
}

TEST_F(DeviceTest, OtherMountsAreListedForUnmountingInMountOrder) {
    addDisk();
    put(paths.mountinfo,
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "40 28 " +
            nodeDev + " / /media/me/MY\\040STICK rw,nosuid shared:9 - vfat " + node +
            " rw\n"
            "41 40 8:1 / /media/me/MY\\040STICK/other rw - ext4 /dev/sda1 rw\n"
            "42 28 " +
            nodeDev + " /sub /mnt/bind rw - vfat " + node + " rw");
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk);
    auto mounts = mountsToRelease(*disk, paths);
    ASSERT_TRUE(mounts) << mounts.error().message;
    ASSERT_EQ(mounts->size(), 2u);
    EXPECT_EQ((*mounts)[0].mountPoint, "/media/me/MY STICK");
    EXPECT_EQ((*mounts)[1].mountPoint, "/mnt/bind");
    EXPECT_EQ((*mounts)[0].source, node);
}

}  // namespace
}  // namespace helper
