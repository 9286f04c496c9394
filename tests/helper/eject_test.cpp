// What ejecting a disk would act on, over sysfs fixtures: only the disk's own SCSI device, and
// its own USB device unless that is a hub or carries other disks. (The real eject runs in the
// virtual machine's suite: tests/vm.)
#include "helper/target/eject.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <fstream>

#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

/// A stick as the kernel shows it: .../usb2/2-1 (the USB device), its SCSI device below, the
/// disk below that; `block` links each disk's name to its folder.
struct Tree {
    TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path usb = root / "devices/pci0000:00/0000:00:14.0/usb2/2-1";
    fs::path block = root / "block";

    fs::path addDisk(const std::string& name, int lun, const std::string& dev) {
        fs::path scsi = usb / "2-1:1.0/host0/target0:0:0" / ("0:0:0:" + std::to_string(lun));
        fs::path disk = scsi / "block" / name;
        put(disk / "dev", dev);
        put(scsi / "delete", "");
        fs::create_directory_symlink(scsi, disk / "device");
        fs::create_directories(block);
        fs::create_directory_symlink(disk, block / name);
        return disk;
    }
    DiskInfo info(const std::string& name, const fs::path& disk, dev_t dev) {
        DiskInfo d;
        d.name = name;
        d.path = "/dev/" + name;
        d.dev = dev;
        d.memberDirs = {disk};
        return d;
    }
};

TEST(EjectPlan, TheDisksOwnScsiAndUsbDevicesOnly) {
    Tree t;
    put(t.usb / "idVendor", "0781");
    put(t.usb / "bDeviceClass", "00");
    put(t.usb.parent_path() / "idVendor", "1d6b");  // the root hub, above
    fs::path sdb = t.addDisk("sdb", 0, "8:16");
    auto plan = ejectPlan(t.info("sdb", sdb, makedev(8, 16)), t.block);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->scsiDevice, sdb.parent_path().parent_path());
    EXPECT_EQ(plan->usbDevice, t.usb);

    // A second disk on the same USB device (a card reader's other slot): the USB device stays.
    t.addDisk("sdc", 1, "8:32");
    plan = ejectPlan(t.info("sdb", sdb, makedev(8, 16)), t.block);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_FALSE(plan->usbDevice);
}

TEST(EjectPlan, RefusedWhereItWouldActOnSomethingElse) {
    struct Case {
        const char* what;
        std::function<void(Tree&, fs::path&)> arrange;
        const char* says;
    };
    const Case cases[] = {
        {"no device link (a loop device)",
         [](Tree&, fs::path& disk) { fs::remove(disk / "device"); }, "has no SCSI device"},
        {"a SCSI device without delete",
         [](Tree&, fs::path& disk) { fs::remove(disk.parent_path().parent_path() / "delete"); },
         "has no SCSI device"},
        {"a SCSI device that holds another disk",
         [](Tree&, fs::path& disk) { put(disk / "dev", "8:48"); }, "has no SCSI device"},
        {"a device link that leads elsewhere",
         [](Tree& t, fs::path& disk) {
             fs::remove(disk / "device");
             fs::create_directories(t.root / "elsewhere");
             put(t.root / "elsewhere/delete", "");
             fs::create_directory_symlink(t.root / "elsewhere", disk / "device");
         },
         "has no SCSI device"},
        {"no USB device above", [](Tree& t, fs::path&) { fs::remove(t.usb / "idVendor"); },
         "not attached through a USB device"},
        {"a hub", [](Tree& t, fs::path&) { put(t.usb / "bDeviceClass", "09"); }, "is a hub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        put(t.usb / "idVendor", "0781");
        fs::path sdb = t.addDisk("sdb", 0, "8:16");
        c.arrange(t, sdb);
        auto plan = ejectPlan(t.info("sdb", sdb, makedev(8, 16)), t.block);
        ASSERT_FALSE(plan);
        EXPECT_NE(plan.error().find(c.says), std::string::npos) << plan.error();
        EXPECT_NE(plan.error().find("/dev/sdb"), std::string::npos) << plan.error();
    }
}

}  // namespace
}  // namespace helper
