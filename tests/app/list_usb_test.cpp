// ListUSB over sysfs trees built by the tests, with lsblk played by a stand-in on PATH.
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "shell/bindings.h"
#include "support.h"
#include "sysfs_fixture.h"

namespace {

using apptest::EnvGuard;
using apptest::StandIns;
using apptest::StdoutCapture;
using apptest::SysfsTree;
using apptest::UsbIdentity;
using nlohmann::json;

std::vector<std::string> lsblkArgs(const std::string& devicePath) {
    return {"-f", "-o", "FSTYPE", devicePath, "--noheadings"};
}

TEST(ListUSB, ListsUSBWholeDisksOnlyWithIdentityCapacityAndFormat) {
    SysfsTree sys;
    sys.addBlock("sda", apptest::kSataDisk, "976773168\n");
    auto nvme = sys.addBlock("nvme0n1", apptest::kNvmeDisk, "1000215216\n");
    sys.addPartition(nvme, "nvme0n1p1");
    sys.addBlock("loop0", apptest::kLoopDevice, "131072\n");
    auto stick = sys.addUSBDisk("sdb", "2-1", {"0781", "  SanDisk  ", "Cruzer Blade"});
    sys.addPartition(stick, "sdb1");
    sys.addPartition(stick, "sdb2");
    // A card reader without a medium, whose USB device has no "manufacturer"; its name sorts
    // before "sdb" by bytes although it is longer.
    sys.addUSBDisk("sdaa", "2-2", {"058f", "", "Mass Storage Device"}, "0\n");
    sys.addDanglingLink("sdc", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host4/block/sdc");

    StandIns standIns({"lsblk"});
    standIns.play("lsblk", R"(case "$4" in
/dev/sdb) printf '\n\nvfat\n\n' ;;      # one FAT32 partition among blank lines
/dev/sdaa) printf '\nvfat\nntfs\n' ;;   # several types
esac
)");
    EnvGuard path("PATH", standIns.path());

    StdoutCapture out;
    auto drives = listUSBUnder(sys.classDir());
    EXPECT_EQ(out.text(), "");  // no lsblk failed
    ASSERT_TRUE(drives);
    ASSERT_TRUE(drives->has_value());
    EXPECT_EQ(json(**drives), json::parse(R"([
      {"blockDevice": "sdaa", "devicePath": "/dev/sdaa", "manufacturer": "",
       "product": "Mass Storage Device", "vendor": "058f", "capacity": "0.0 GB",
       "format": "vfat\nntfs"},
      {"blockDevice": "sdb", "devicePath": "/dev/sdb", "manufacturer": "SanDisk",
       "product": "Cruzer Blade", "vendor": "0781", "capacity": "15.4 GB", "format": "vfat"}
    ])"));
    // One lsblk run per listed drive, in order, with exactly its five arguments.
    EXPECT_EQ(standIns.runs("lsblk"), (std::vector<std::vector<std::string>>{
                                          lsblkArgs("/dev/sdaa"), lsblkArgs("/dev/sdb")}));
}

TEST(ListUSB, CapacityInDecimalGigabytesFromTheSectorCount) {
    const std::map<std::string, std::pair<std::string, std::string>> cases = {
        // name → (contents of "size", capacity)
        {"sda", {"30031872\n", "15.4 GB"}},
        {"sdb", {"0\n", "0.0 GB"}},
        {"sdc", {"1953125\n", "1.0 GB"}},               // exactly 10^9 bytes
        {"sdd", {"97656\n", "0.0 GB"}},                 // 0.049999872 GB
        {"sde", {"97657\n", "0.1 GB"}},                 // 0.050000384 GB
        {"sdf", {"7814037168\n", "4000.8 GB"}},         // a 4 TB disk
        {"sdg", {"abc\n", "0.0 GB"}},                   // not a number
        {"sdh", {"12abc\n", "0.0 GB"}},                 // not wholly a number
        {"sdi", {"", "0.0 GB"}},                        // empty
        {"sdj", {"99999999999999999999\n", "0.0 GB"}},  // beyond 64 bits
        {"sdk", {"  2048  \n", "0.0 GB"}},              // blanks around are trimmed: 1 MB
        {"sdl", {"-1953125\n", "0.0 GB"}},              // not a sector count
        {"sdm", {"36028797018963968\n", "0.0 GB"}},     // 2^55 sectors: bytes beyond 64 bits
    };
    SysfsTree sys;
    int port = 1;
    for (const auto& [name, c] : cases) {
        sys.addUSBDisk(name, "2-" + std::to_string(port++), {}, c.first);
    }
    // "size" missing, and "size" unreadable (a directory: root reads through any file mode).
    auto missing = sys.addUSBDisk("sdy", "2-30");
    std::filesystem::remove(missing + "/size");
    auto unreadable = sys.addUSBDisk("sdz", "2-31");
    std::filesystem::remove(unreadable + "/size");
    apptest::makeDirs(unreadable + "/size");

    StandIns standIns({"lsblk"});
    EnvGuard path("PATH", standIns.path());
    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives && drives->has_value());

    std::map<std::string, std::string> capacity;
    for (const auto& d : **drives) {
        capacity[d.blockDevice] = d.capacity;
    }
    for (const auto& [name, c] : cases) {
        EXPECT_EQ(capacity[name], c.second) << name << " with size " << json(c.first);
    }
    EXPECT_EQ(capacity["sdy"], "0.0 GB");
    EXPECT_EQ(capacity["sdz"], "0.0 GB");
    EXPECT_EQ(capacity.size(), cases.size() + 2);
}

TEST(ListUSB, FailingOrMissingLsblkPrintsOneMessagePerDriveAndKeepsItsOutput) {
    struct Case {
        const char* what;
        const char* script;  // nullptr: no lsblk on PATH
        const char* message;
        const char* format;
    };
    const Case cases[] = {
        {"exits non-zero", "printf 'partial\\n'; echo 'lsblk: broken' >&2; exit 3",
         "unable to obtain format of drive: exit status 3", "partial"},
        {"is killed", "kill -KILL $$", "unable to obtain format of drive: signal: killed", ""},
        {"is missing", nullptr,
         "unable to obtain format of drive: lsblk: No such file or directory", ""},
    };
    SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1");
    sys.addUSBDisk("sdc", "2-2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandIns standIns({"lsblk"});
        if (c.script) {
            standIns.play("lsblk", c.script);
        }
        EnvGuard path("PATH", c.script ? standIns.path() : standIns.emptyPath());

        StdoutCapture out;
        auto drives = listUSBUnder(sys.classDir());
        // No line break after the message; the tool's error output is not shown.
        EXPECT_EQ(out.text(), std::string(c.message) + c.message);
        ASSERT_TRUE(drives && drives->has_value());
        ASSERT_EQ((*drives)->size(), 2u);
        for (const auto& d : **drives) {
            EXPECT_EQ(d.format, c.format);
            EXPECT_EQ(d.product, "Cruzer Blade");  // the record is still complete
            EXPECT_EQ(d.capacity, "15.4 GB");
        }
    }
}

TEST(ListUSB, DriveUnpluggedMidScanIsSkippedOrListedWithWhatCouldBeRead) {
    SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1");
    sys.addUSBDisk("sdc", "2-2");
    sys.addUSBDisk("sdd", "2-3");
    StandIns standIns({"lsblk"});
    // While sdb is being looked at, sdc goes away entirely and sdd loses its attributes.
    standIns.play("lsblk",
                  "[ \"$4\" = /dev/sdb ] || exit 0\n"
                  "rm -rf '" +
                      sys.devices("pci0000:00/0000:00:14.0/usb2/2-2") +
                      "'\n"
                      "rm -rf '" +
                      sys.devices("pci0000:00/0000:00:14.0/usb2/2-3") +
                      "'/*/*/*/*/block/sdd/size\n"
                      "rm -f '" +
                      sys.devices("pci0000:00/0000:00:14.0/usb2/2-3") + "'/manufacturer\n");
    EnvGuard path("PATH", standIns.path());

    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives && drives->has_value());
    ASSERT_EQ((*drives)->size(), 2u);
    EXPECT_EQ((**drives)[0].blockDevice, "sdb");
    EXPECT_EQ((**drives)[1].blockDevice, "sdd");
    EXPECT_EQ((**drives)[1].manufacturer, "");
    EXPECT_EQ((**drives)[1].product, "Cruzer Blade");
    EXPECT_EQ((**drives)[1].capacity, "0.0 GB");
}

TEST(ListUSB, NoQualifyingDriveIsNullForThePage) {
    SysfsTree sys;
    sys.addBlock("sda", apptest::kSataDisk);
    sys.addBlock("loop0", apptest::kLoopDevice);
    sys.addDanglingLink("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/block/sdb");
    auto stick = sys.addUSBDisk("sdc", "2-2");
    sys.addPartition(stick, "sdc1");
    std::filesystem::remove(sys.classDir() + "/sdc");  // only its partition is left

    StandIns standIns({"lsblk"});
    EnvGuard path("PATH", standIns.path());
    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives);
    EXPECT_FALSE(drives->has_value());
    EXPECT_TRUE(standIns.runs("lsblk").empty());

    // The page receives null, not []: bound the way main binds App::ListUSB.
    struct OverTree {
        std::string dir;
        std::expected<std::optional<std::vector<DriveRecord>>, std::string> ListUSB() {
            return listUSBUnder(dir);
        }
    } overTree{sys.classDir()};
    auto binding = shell::bind("main.App.ListUSB", &overTree, &OverTree::ListUSB);
    auto sent = binding.handler(json::array());
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, json(nullptr));
}

TEST(ListUSB, UnreadableBlockDirectoryRejectsWithTheFileSystemText) {
    apptest::TempDir dir;
    apptest::writeFile(dir / "file", "");
    auto drives = listUSBUnder(dir / "file");
    ASSERT_FALSE(drives);
    EXPECT_EQ(drives.error(), "open " + (dir / "file") + ": Not a directory");

    drives = listUSBUnder(dir / "missing");
    ASSERT_FALSE(drives);
    EXPECT_EQ(drives.error(), "open " + (dir / "missing") + ": No such file or directory");
}

}  // namespace
