// Asking udev to read a disk again, over a fixture: nothing is written that is not a kernel
// attribute, the disk is let go of either way, and a disk no longer held (ejected) is left alone.
// (The real event, and the drive list it brings up to date: tests/app/list_usb_real_test.cpp.)
#include "helper/target/reprobe.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <fstream>

#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

TEST(ReprobeDisk, WritesOnlyIntoKernelAttributesOfADiskStillHeld) {
    TempDir dir;
    const fs::path uevent = dir.path() / "7:3" / "uevent";  // a plain file, where sysfs would be
    fs::create_directories(uevent.parent_path());
    std::ofstream(uevent).flush();
    SystemPaths paths;
    paths.devBlock = dir.path();
    DiskInfo disk;
    disk.path = "/dev/loop3";
    disk.dev = makedev(7, 3);

    DeviceTarget held;
    held.fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.fd);
    EXPECT_EQ(reprobeDisk(disk, held, paths),
              "warning: cannot ask udev to read /dev/loop3 again: " + uevent.string() +
                  " is not a kernel attribute");
    EXPECT_FALSE(held.fd) << "the disk is closed whatever the attribute";

    DeviceTarget ejected;  // its descriptor closed by the eject
    EXPECT_EQ(reprobeDisk(disk, ejected, paths), "");
    EXPECT_EQ(fs::file_size(uevent), 0u);
}

}  // namespace
}  // namespace helper
