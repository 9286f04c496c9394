// readFile, the USB rule and findUSBInfo over small file trees.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/sysfs.h"
#include "tests/lib/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using testlib::TempDir;

// Builds small directory trees that look like sysfs and checks what the base functions return for
// them. write makes the missing parent directories first, so a test can name a deep path in one
// call and the tree grows out of its files. The readFile and findUSBInfo tests work on real files
// below a TempDir, while the isUSBAttached paths are plain strings that need not exist on the
// machine.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ReadFile, WholeFileTrimmedOrNothing) {
    TempDir dir;
    write(dir.path() / "size", "30031872\n");
    write(dir.path() / "product", " \t Cruzer Blade \r\n\v\f");
    write(dir.path() / "lines", "\nvfat\nntfs\n\n");
    // An empty file must give an empty string, so that a caller can tell it from a missing one,
    // which gives nullopt.
    write(dir.path() / "empty", "");
    // Longer than a 4096-byte page, so a reader that stopped after one such block would return too
    // little.
    write(dir.path() / "big", std::string(10000, 'x') + "\n");
    fs::create_directories(dir.path() / "directory");

    EXPECT_EQ(base::readFile(dir.path() / "size"), "30031872");
    EXPECT_EQ(base::readFile(dir.path() / "product"), "Cruzer Blade");
    EXPECT_EQ(base::readFile(dir.path() / "lines"), "vfat\nntfs");  // inner line breaks stay
    EXPECT_EQ(base::readFile(dir.path() / "empty"), "");
    EXPECT_EQ(base::readFile(dir.path() / "big"), std::string(10000, 'x'));
    EXPECT_EQ(base::readFile(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(base::readFile(dir.path() / "directory"), std::nullopt);
}

TEST(IsUSBAttached, ResolvedPathsWithUsbAnywhere) {
    const std::pair<const char*, bool> cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0/block/"
         "sdb",
         true},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host5/block/sdc", true},
        {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", false},
        {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", false},
        {"/sys/devices/virtual/block/loop0", false},
        {"/sys/class/block/sdb", false},  // an unresolved link never qualifies
        {"", false},
    };
    for (const auto& [path, usb] : cases) {
        EXPECT_EQ(base::isUSBAttached(path), usb) << path;
    }
}

TEST(FindUSBInfo, StopsAtTheNearestDirectoryWithIdVendor) {
    TempDir dir;
    const fs::path hub = dir.path() / "devices/pci0000:00/0000:00:14.0/usb2";
    const fs::path usb = hub / "2-1";
    const fs::path disk = usb / "2-1:1.0/host3/target3:0:0/3:0:0:0/block/sdb";
    const fs::path sata = dir.path() / "devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda";
    // The hub and the device both have an idVendor, so a walk that went on past the nearest one
    // would answer usb2 and not 2-1.
    write(hub / "idVendor", "1d6b\n");
    write(usb / "idVendor", "0781\n");
    fs::create_directories(disk);
    // No directory made here above sda has an idVendor, so the walk leaves the temporary tree and
    // has to end at the root.
    fs::create_directories(sata);

    EXPECT_EQ(base::findUSBInfo(disk), usb.string());
    EXPECT_EQ(base::findUSBInfo(disk.string() + "/"), usb.string());
    EXPECT_EQ(base::findUSBInfo(usb), usb.string());  // the starting directory is tested first
    EXPECT_EQ(base::findUSBInfo(sata), std::nullopt);
    EXPECT_EQ(base::findUSBInfo("/"), std::nullopt);
    EXPECT_EQ(base::findUSBInfo("no/such/relative/dir"), std::nullopt);  // ends, no endless walk
    EXPECT_EQ(base::findUSBInfo(""), std::nullopt);
}

}  // namespace
