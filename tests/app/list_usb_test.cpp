// ListUSB over sysfs trees built by the tests, with lsblk played by a stand-in on PATH.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

// The device path must stay the fourth argument: the scripts played as lsblk read it as $4.
// Another option before it would shift the path and leave those scripts looking at the wrong word.
std::vector<std::string> lsblkArgs(const std::string& devicePath) {
    return {"--json", "--bytes", "--output=NAME,TYPE,FSTYPE,LABEL,SIZE,FSUSED,MOUNTPOINT,PARTTYPE",
            devicePath};
}

/// lsblk's answer for one device, as util-linux 2.38 prints it with --json --bytes: `disk` is
/// the drive's own node, to which "blockdevices" is wrapped around.
std::string lsblkJson(const json& disk) {
    // The one node is wrapped in an explicit array, since "blockdevices" is a list even for a
    // single device.
    return json{{"blockdevices", json::array({disk})}}.dump(3);
}

/// A node of lsblk's tree with every asked column; `extra` overrides or adds keys.
json node(const std::string& name, const std::string& type, std::int64_t size,
          const json& extra = json::object()) {
    // A column with no value is null rather than absent, so a test that sets nothing still
    // exercises the null handling of each column.
    json n = {{"name", name}, {"type", type},      {"fstype", nullptr},     {"label", nullptr},
              {"size", size}, {"fsused", nullptr}, {"mountpoint", nullptr}, {"parttype", nullptr}};
    // update replaces keys that are already there and adds new ones. So {"size", "15376318464"}
    // turns the number into a text, and "children" hangs partitions below the node.
    n.update(extra);
    return n;
}

/// The stand-in prints the answer written for the device it is asked about (its last argument),
/// and nothing for any other.
void playLsblk(const StandIns& standIns, const std::map<std::string, std::string>& answers) {
    // substr(5) cuts off "/dev/", so the answer for /dev/sdb is stored as lsblksdb.json. The
    // script's ${4#/dev/} strips the same prefix, and the two must keep agreeing on the file name.
    for (const auto& [device, answer] : answers) {
        apptest::writeFile(standIns.dir() / ("lsblk" + device.substr(5) + ".json"), answer);
    }
    // For a device without an answer file the test before || succeeds, so the script prints
    // nothing and still exits with status 0. The caller then sees a successful run with empty
    // output, not a failed one.
    standIns.play("lsblk",
                  "f=\"$STANDIN_DIR/lsblk${4#/dev/}.json\"; [ ! -f \"$f\" ] || cat \"$f\"\n");
}

// Puts a SATA disk, an NVMe disk, a loop device, partitions and a dangling link beside two USB
// drives, and expects records for the two drives alone. The whole JSON is compared, so a renamed,
// added or dropped field fails here too.
TEST(ListUSB, ListsUSBWholeDisksOnlyWithIdentityCapacityAndContents) {
    SysfsTree sys;
    sys.addBlock("sda", apptest::kSataDisk, "976773168\n");
    auto nvme = sys.addBlock("nvme0n1", apptest::kNvmeDisk, "1000215216\n");
    sys.addPartition(nvme, "nvme0n1p1");
    sys.addBlock("loop0", apptest::kLoopDevice, "131072\n");
    // The blanks around the manufacturer are there to be trimmed: the record is expected to say
    // "SanDisk".
    auto stick = sys.addUSBDisk("sdb", "2-1", {"0781", "  SanDisk  ", "Cruzer Blade"});
    sys.addPartition(stick, "sdb1");
    sys.addPartition(stick, "sdb2");
    // A card reader without a medium, whose USB device has no "manufacturer"; its name sorts
    // before "sdb" by bytes although it is longer.
    sys.addUSBDisk("sdaa", "2-2", {"058f", "", "Mass Storage Device"}, "0\n");
    // The link's target is never created, so sdc has a name in the class directory but no device
    // behind it and must be left out without an error.
    sys.addDanglingLink("sdc", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host4/block/sdc");

    StandIns standIns({"lsblk"});
    playLsblk(
        standIns,
        {{"/dev/sdb",  // one FAT32 partition in an MBR table, and a second with nothing known
          lsblkJson(node("sdb", "disk", 15376318464,
                         {{"children",
                           {node("sdb1", "part", 15000000000,
                                 {{"fstype", "vfat"}, {"label", "STICK"}, {"parttype", "0xc"}}),
                            node("sdb2", "part", 376000000, {{"parttype", "0x83"}})}}}))},
         {"/dev/sdaa", lsblkJson(node("sdaa", "disk", 0))}});
    EnvGuard path("PATH", standIns.path());

    StdoutCapture out;
    // The result has two layers: the outer one tells whether the block directory could be read,
    // the inner one whether a drive was found. Both are asserted before the list is used.
    auto drives = listUSBUnder(sys.classDir());
    EXPECT_EQ(out.text(), "");  // no lsblk failed
    ASSERT_TRUE(drives);
    ASSERT_TRUE(drives->has_value());
    // Sizes are rounded to one decimal of 10^9 bytes: 15376318464 gives "15.4 GB" and sdb2's
    // 376000000 gives "0.4 GB". The empty reader still has contentsKnown true, because lsblk
    // answered for it. sdb2 has no file system, so it adds no line to the drive's format but keeps
    // its own partition record.
    EXPECT_EQ(json(**drives), json::parse(R"([
      {"blockDevice": "sdaa", "devicePath": "/dev/sdaa", "manufacturer": "",
       "product": "Mass Storage Device", "vendor": "058f", "capacity": "0.0 GB",
       "format": "", "sizeBytes": 0, "contentsKnown": true, "partitions": []},
      {"blockDevice": "sdb", "devicePath": "/dev/sdb", "manufacturer": "SanDisk",
       "product": "Cruzer Blade", "vendor": "0781", "capacity": "15.4 GB", "format": "vfat",
       "sizeBytes": 15376318464, "contentsKnown": true, "partitions": [
         {"name": "sdb1", "label": "STICK", "format": "vfat", "size": "15.0 GB", "used": "",
          "mountpoint": "", "partType": "0xc", "osRelease": "", "windows": false},
         {"name": "sdb2", "label": "", "format": "", "size": "0.4 GB", "used": "",
          "mountpoint": "", "partType": "0x83", "osRelease": "", "windows": false}]}
    ])"));
    // One lsblk run per listed drive, in order, with exactly its arguments.
    EXPECT_EQ(standIns.runs("lsblk"), (std::vector<std::vector<std::string>>{
                                          lsblkArgs("/dev/sdaa"), lsblkArgs("/dev/sdb")}));
}

// Feeds parseLsblkJson directly, without sysfs or a child process: first trees it must accept,
// then outputs it must refuse.
TEST(ListUSB, ParsesWhatLsblkSaysADriveHolds) {
    struct Case {
        const char* what;
        json disk;
        const char* format;
        json partitions;  // the records' keys that parseLsblkJson sets
    };
    // 536870912 bytes are 0.537 GB, which the expected record shows as "0.5 GB".
    const json efi = node("sdb1", "part", 536870912,
                          {{"fstype", "vfat"},
                           {"label", "EFI"},
                           {"parttype", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"}});
    // The format lists the file systems found in tree order, the drive's own first, one per line
    // and with repeats kept, as in "iso9660\niso9660\nvfat". The drive gets a record of its own
    // only where it carries a file system itself. An opened LUKS volume gets no record: its mount
    // point and used bytes move to the partition, while the label stays the partition's own, here
    // empty. Negative numbers, "12abc", true, null and "" count as no size: "0.0 GB" for size and
    // an empty text for used.
    const Case cases[] = {
        {"empty: no table, no file system", node("sdb", "disk", 15376318464), "", json::array()},
        {"an empty GPT table", node("sdb", "disk", 15376318464, {{"children", json::array()}}), "",
         json::array()},
        {"a file system over the whole drive, mounted",
         node("sdb", "disk", 15376318464,
              {{"fstype", "vfat"},
               {"label", "NO NAME"},
               {"fsused", 3100000000},
               {"mountpoint", "/media/u/NO NAME"}}),
         "vfat",
         json::parse(R"([{"name": "sdb", "label": "NO NAME", "format": "vfat", "size": "15.4 GB",
                          "used": "3.1 GB", "mountpoint": "/media/u/NO NAME", "partType": ""}])")},
        {"two partitions, one mounted and used",
         node("sdb", "disk", 15376318464,
              {{"children",
                {efi, node("sdb2", "part", 14800000000,
                           {{"fstype", "ext4"},
                            {"label", "BACKUP"},
                            {"fsused", 9100000000},
                            {"mountpoint", "/media/u/BACKUP"},
                            {"parttype", "0fc63daf-8483-4772-8e79-3d69d8477de4"}})}}}),
         "vfat\next4",  // the drive's own empty line is trimmed away
         json::parse(R"([
           {"name": "sdb1", "label": "EFI", "format": "vfat", "size": "0.5 GB", "used": "",
            "mountpoint": "", "partType": "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"},
           {"name": "sdb2", "label": "BACKUP", "format": "ext4", "size": "14.8 GB",
            "used": "9.1 GB", "mountpoint": "/media/u/BACKUP",
            "partType": "0fc63daf-8483-4772-8e79-3d69d8477de4"}])")},
        {"a disc image: a file system on the drive and in its partitions",
         node("sdb", "disk", 15376318464,
              {{"fstype", "iso9660"},
               {"label", "Debian 12"},
               {"children",
                {node("sdb1", "part", 658505728,
                      {{"fstype", "iso9660"}, {"label", "Debian 12"}, {"parttype", "0x0"}}),
                 node("sdb2", "part", 4194304, {{"fstype", "vfat"}, {"parttype", "0xef"}})}}}),
         "iso9660\niso9660\nvfat", json::parse(R"([
           {"name": "sdb", "label": "Debian 12", "format": "iso9660", "size": "15.4 GB",
            "used": "", "mountpoint": "", "partType": ""},
           {"name": "sdb1", "label": "Debian 12", "format": "iso9660", "size": "0.7 GB",
            "used": "", "mountpoint": "", "partType": "0x0"},
           {"name": "sdb2", "label": "", "format": "vfat", "size": "0.0 GB", "used": "",
            "mountpoint": "", "partType": "0xef"}])")},
        {"an encrypted partition, opened and mounted: the mount is the partition's",
         node("sdb", "disk", 15376318464,
              {{"children",
                {node("sdb1", "part", 15375269888,
                      {{"fstype", "crypto_LUKS"},
                       {"parttype", "0fc63daf-8483-4772-8e79-3d69d8477de4"},
                       {"children",
                        {node("luks-1", "crypt", 15358492672,
                              {{"fstype", "ext4"},
                               {"label", "SAFE"},
                               {"fsused", 2000000000},
                               {"mountpoint", "/media/u/SAFE"}})}}})}}}),
         "crypto_LUKS\next4", json::parse(R"([{"name": "sdb1", "label": "", "format": "crypto_LUKS",
                          "size": "15.4 GB", "used": "2.0 GB", "mountpoint": "/media/u/SAFE",
                          "partType": "0fc63daf-8483-4772-8e79-3d69d8477de4"}])")},
        {"swap in use",
         node("sdb", "disk", 15376318464,
              {{"children",
                {node("sdb1", "part", 2147483648,
                      {{"fstype", "swap"}, {"mountpoint", "[SWAP]"}, {"parttype", "0x82"}})}}}),
         "swap", json::parse(R"([{"name": "sdb1", "label": "", "format": "swap", "size": "2.1 GB",
                          "used": "", "mountpoint": "[SWAP]", "partType": "0x82"}])")},
        {"util-linux before 2.37: sizes as texts",
         node("sdb", "disk", 0,
              {{"size", "15376318464"},
               {"children",
                {node("sdb1", "part", 0,
                      {{"size", "15375269888"},
                       {"fstype", "ext4"},
                       {"fsused", "9100000000"},
                       {"mountpoint", "/mnt"}})}}}),
         "ext4", json::parse(R"([{"name": "sdb1", "label": "", "format": "ext4", "size": "15.4 GB",
                          "used": "9.1 GB", "mountpoint": "/mnt", "partType": ""}])")},
        {"sizes that are not byte counts",
         node("sdb", "disk", -1,
              {{"children",
                {node("sdb1", "part", -5,
                      {{"fstype", "ext4"}, {"fsused", -1}, {"mountpoint", "/m"}}),
                 node("sdb2", "part", 0, {{"size", "12abc"}, {"fsused", true}}),
                 node("sdb3", "part", 0, {{"size", nullptr}, {"fsused", ""}})}}}),
         "ext4", json::parse(R"([
           {"name": "sdb1", "label": "", "format": "ext4", "size": "0.0 GB", "used": "",
            "mountpoint": "/m", "partType": ""},
           {"name": "sdb2", "label": "", "format": "", "size": "0.0 GB", "used": "",
            "mountpoint": "", "partType": ""},
           {"name": "sdb3", "label": "", "format": "", "size": "0.0 GB", "used": "",
            "mountpoint": "", "partType": ""}])")},
    };
    // An ASSERT that fails in this loop ends the whole test, so later cases do not run. The trace
    // names the case in the failure text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto contents = parseLsblkJson(lsblkJson(c.disk));
        ASSERT_TRUE(contents) << contents.error();
        EXPECT_EQ(contents->format, c.format);
        json got = json::array();
        for (const auto& p : contents->partitions) {
            EXPECT_EQ(p.osRelease, "");  // only scanDrives looks into file systems
            EXPECT_FALSE(p.windows);
            // The two keys are checked on the struct above and then erased, so the expected tables
            // need not repeat them. Any other key added to the record would make the cases with
            // partitions differ.
            json j = p;
            j.erase("osRelease");
            j.erase("windows");
            got.push_back(j);
        }
        EXPECT_EQ(got, c.partitions);
    }

    // Covers text that is not JSON, JSON of the wrong shape, a list with no device or with two,
    // and an answer cut off in the middle. One call asks about one device, so exactly one node is
    // acceptable. The same message comes back for each, and no parse exception may escape.
    for (const char* output :
         {"", "lsblk: /dev/sdb: not a block device", "[]", "{}", R"({"blockdevices": []})",
          R"({"blockdevices": [1]})", R"({"blockdevices": {"name": "sdb"}})",
          R"({"blockdevices": [{"name": "sdb"}, {"name": "sdc"}]})",
          R"({"blockdevices": [{"name": "sdb")"}) {
        SCOPED_TRACE(output);
        auto contents = parseLsblkJson(output);
        ASSERT_FALSE(contents);
        EXPECT_EQ(contents.error(), "lsblk printed no device list");
    }
}

// Gives one drive a partition per case, each "mounted" on an ordinary folder filled with that
// case's files, so a single listing checks them together.
TEST(ListUSB, LooksIntoMountedFileSystemsForAnInstalledSystem) {
    apptest::TempDir mounts;
    // This file lies beside the mount folders, not in one. If "Outside" turned up as a system
    // name, a link would have been followed out of its file system.
    const std::string outside = mounts / "outside-os-release";
    apptest::writeFile(outside, "PRETTY_NAME=\"Outside\"\n");
    struct Case {
        const char* what;
        const char* format;
        std::map<std::string, std::string> files;  // below the mount point; "->x": a link to x
        std::string osRelease;
        bool windows;
    };
    // PRETTY_NAME is reported where there is one, else NAME, else plain "Linux" for a file that
    // names neither. An absolute link target is taken from the mount point, and ".." cannot climb
    // above it, so both links to the outside file find nothing. A Windows system needs both NTFS
    // and Windows/System32; ntoskrnl.exe can be empty because its contents do not matter.
    const std::vector<Case> cases = {
        {"a Debian root",
         "ext4",
         {{"etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian\"\n"}},
         "Debian GNU/Linux 12 (bookworm)",
         false},
        {"usr/lib/os-release alone, NAME alone, quotes and escapes",
         "btrfs",
         {{"usr/lib/os-release", "ID=x\nNAME='Fedora Linux'\n"}},
         "Fedora Linux",
         false},
        {"escapes in double quotes",
         "ext4",
         {{"etc/os-release", "PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n"}},
         "A \"quoted\" $name",
         false},
        {"an os-release naming nothing", "ext4", {{"etc/os-release", "ID=arch\n"}}, "Linux", false},
        // etc/os-release is usually a link to ../usr/lib/os-release; an absolute one is read
        // inside the mounted file system too, never on this machine.
        {"a relative link",
         "ext4",
         {{"etc/os-release", "->../usr/lib/os-release"}, {"usr/lib/os-release", "NAME=Inside\n"}},
         "Inside",
         false},
        {"an absolute link stays inside",
         "ext4",
         {{"etc/os-release", "->/usr/lib/os-release"}, {"usr/lib/os-release", "NAME=Inside\n"}},
         "Inside",
         false},
        {"a link out of it leads nowhere", "ext4", {{"etc/os-release", "->" + outside}}, "", false},
        {"a link climbing out of it stays inside",
         "ext4",
         {{"etc/os-release", "->../../../../../../.." + outside}},
         "",
         false},
        {"a folder named os-release", "ext4", {{"etc/os-release/x", ""}}, "", false},
        {"a Windows system", "ntfs", {{"Windows/System32/ntoskrnl.exe", ""}}, "", true},
        {"a Windows folder without System32", "ntfs", {{"Windows/notes.txt", ""}}, "", false},
        {"Windows/System32 on a file system that is not NTFS",
         "ext4",
         {{"Windows/System32/x", ""}},
         "",
         false},
        {"nothing of the kind", "vfat", {{"photos/a.jpg", ""}}, "", false},
    };

    SysfsTree sys;
    json partitions = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string root = mounts / (std::string("m") + std::to_string(i));
        apptest::makeDirs(root);
        // The map runs in path order, so etc/os-release is linked before usr/lib/os-release
        // exists. That works because a symlink can be made without its target.
        for (const auto& [path, contents] : cases[i].files) {
            if (contents.starts_with("->")) {
                // The folder holding the link is made first, since creating a symlink does not
                // create its parent directories.
                apptest::makeDirs(std::filesystem::path(root + "/" + path).parent_path());
                apptest::makeSymlink(contents.substr(2), root + "/" + path);
            } else {
                apptest::writeFile(root + "/" + path, contents);
            }
        }
        // Names start at sdb1 while the index starts at 0. The later checks go by position, so the
        // partitions must come back in the order they were added here.
        partitions.push_back(node("sdb" + std::to_string(i + 1), "part", 1000000000,
                                  {{"fstype", cases[i].format}, {"mountpoint", root}}));
    }
    // A FIFO must not hang the listing; nor is swap a folder to look into.
    const std::string fifoRoot = mounts / "fifo";
    apptest::makeDirs(fifoRoot + "/etc");
    // Nobody ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
    // forever. The assertion makes sure the FIFO really exists; without it the case would prove
    // nothing.
    ASSERT_EQ(::mkfifo((fifoRoot + "/etc/os-release").c_str(), 0644), 0);
    partitions.push_back(node("sdb90", "part", 1, {{"fstype", "ext4"}, {"mountpoint", fifoRoot}}));
    partitions.push_back(node("sdb91", "part", 1, {{"fstype", "swap"}, {"mountpoint", "[SWAP]"}}));
    // The folder "gone" is never created: a mount point that has vanished by the time it is looked
    // at must give empty fields, not an error.
    partitions.push_back(
        node("sdb92", "part", 1, {{"fstype", "ext4"}, {"mountpoint", mounts / "gone"}}));

    sys.addUSBDisk("sdb", "2-1");
    StandIns standIns({"lsblk"});
    playLsblk(
        standIns,
        {{"/dev/sdb", lsblkJson(node("sdb", "disk", 15376318464, {{"children", partitions}}))}});
    EnvGuard path("PATH", standIns.path());
    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives && drives->has_value());
    const auto& found = (**drives)[0].partitions;
    // The three extra partitions are the FIFO, the swap and the missing mount point. The count is
    // asserted first because the loops below index found by the positions in cases.
    ASSERT_EQ(found.size(), cases.size() + 3);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(found[i].osRelease, cases[i].osRelease) << cases[i].what;
        EXPECT_EQ(found[i].windows, cases[i].windows) << cases[i].what;
    }
    for (std::size_t i = cases.size(); i < found.size(); ++i) {
        EXPECT_EQ(found[i].osRelease, "") << found[i].name;
        EXPECT_FALSE(found[i].windows) << found[i].name;
    }
}

TEST(ListUSB, CapacityInDecimalGigabytesFromTheSectorCount) {
    struct Case {
        std::string size;  // contents of "size"
        std::string capacity;
        std::int64_t bytes;
    };
    // The pair 97656 and 97657 straddles the rounding edge: 49999872 bytes give "0.0 GB" and
    // 50000384 give "0.1 GB". 2^54 sectors are 2^63 bytes, one more than a signed 64-bit integer
    // holds, and 2^55 sectors are 2^64, which would wrap to 0 in unsigned arithmetic. For 2048
    // only the byte count shows that the blanks were trimmed and the number not rejected, as the
    // capacity reads "0.0 GB" either way.
    const std::map<std::string, Case> cases = {
        {"sda", {"30031872\n", "15.4 GB", 15376318464}},
        {"sdb", {"0\n", "0.0 GB", 0}},
        {"sdc", {"1953125\n", "1.0 GB", 1000000000}},  // exactly 10^9 bytes
        {"sdd", {"97656\n", "0.0 GB", 49999872}},
        {"sde", {"97657\n", "0.1 GB", 50000384}},
        {"sdf", {"7814037168\n", "4000.8 GB", 4000787030016}},  // a 4 TB disk
        {"sdg", {"abc\n", "0.0 GB", 0}},                        // not a number
        {"sdh", {"12abc\n", "0.0 GB", 0}},                      // not wholly a number
        {"sdi", {"", "0.0 GB", 0}},                             // empty
        {"sdj", {"99999999999999999999\n", "0.0 GB", 0}},       // beyond 64 bits
        {"sdl", {"18014398509481984\n", "0.0 GB", 0}},          // bytes beyond 64 bits
        {"sdm", {"-1953125\n", "0.0 GB", 0}},                   // not a sector count
        {"sdn", {"36028797018963968\n", "0.0 GB", 0}},          // 2^55 sectors
        {"sdk", {"  2048  \n", "0.0 GB", 1048576}},             // blanks around are trimmed
    };
    SysfsTree sys;
    int port = 1;
    // Each drive needs a USB port of its own. The counter stays below 30, so it cannot meet the
    // ports 2-30 and 2-31 used further down.
    for (const auto& [name, c] : cases) {
        sys.addUSBDisk(name, "2-" + std::to_string(port++), {}, c.size);
    }
    // "size" missing, and "size" unreadable (a directory: root reads through any file mode).
    auto missing = sys.addUSBDisk("sdy", "2-30");
    std::filesystem::remove(missing + "/size");
    auto unreadable = sys.addUSBDisk("sdz", "2-31");
    std::filesystem::remove(unreadable + "/size");
    apptest::makeDirs(unreadable + "/size");

    StandIns standIns({"lsblk"});
    EnvGuard path("PATH", standIns.path());
    StdoutCapture out;  // the silent stand-in's failure messages
    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives && drives->has_value());

    // Keyed by name, so the checks do not depend on the order of the listing.
    std::map<std::string, std::pair<std::string, std::int64_t>> found;
    for (const auto& d : **drives) {
        found[d.blockDevice] = {d.capacity, d.sizeBytes};
    }
    for (const auto& [name, c] : cases) {
        // found[name] inserts an empty text and 0 for a drive that was not listed, so a missing
        // drive shows up as a mismatch and not as a crash. The value is printed as JSON to make
        // line breaks and blanks in it visible.
        EXPECT_EQ(found[name], std::pair(c.capacity, c.bytes))
            << name << " with size " << json(c.size);
    }
    EXPECT_EQ(found["sdy"], std::pair(std::string("0.0 GB"), std::int64_t{0}));
    EXPECT_EQ(found["sdz"], std::pair(std::string("0.0 GB"), std::int64_t{0}));
    // The lookups above have added any missing name by now, so what this count catches is a drive
    // that should not have been listed.
    EXPECT_EQ(found.size(), cases.size() + 2);
}

// Whatever goes wrong with lsblk, the listing itself succeeds: each drive costs one message and
// has contentsKnown false, while the fields read from sysfs stay filled in.
TEST(ListUSB, FailingOrMissingLsblkPrintsOneMessagePerDriveAndLeavesItsContentsUnknown) {
    struct Case {
        const char* what;
        std::string script;  // "": no lsblk on PATH
        const char* message;
        const char* format;
    };
    // The JSON contains no single quote, so the script below can wrap it in single quotes
    // unchanged. Its node is called sdx, yet the format is expected on sdb and sdc: the name in
    // the answer is not matched against the drive.
    const std::string fat = lsblkJson(node("sdx", "disk", 1, {{"fstype", "vfat"}}));
    const Case cases[] = {
        // What it printed is kept, but a failed run does not vouch for an empty drive.
        {"exits non-zero", "printf '%s' '" + fat + "'; echo 'lsblk: broken' >&2; exit 3",
         "unable to obtain format of drive: exit status 3", "vfat"},
        {"is killed", "kill -KILL $$", "unable to obtain format of drive: signal: killed", ""},
        {"is missing", "", "unable to obtain format of drive: lsblk: No such file or directory",
         ""},
        {"prints no JSON", "printf 'vfat\\n'",
         "unable to obtain format of drive: lsblk printed no device list", ""},
    };
    SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1");
    sys.addUSBDisk("sdc", "2-2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the script of one case cannot answer in the next. The sysfs
        // tree is only read and can be shared.
        StandIns standIns({"lsblk"});
        if (!c.script.empty()) {
            standIns.play("lsblk", c.script);
        }
        // The empty path is for the missing tool: there the command is not found at all, which
        // must be reported differently from a tool that runs and fails.
        EnvGuard path("PATH", !c.script.empty() ? standIns.path() : standIns.emptyPath());

        StdoutCapture out;
        // Two drives and no separator, so the captured text is the same message twice in a row.
        auto drives = listUSBUnder(sys.classDir());
        // No line break after the message; the tool's error output is not shown.
        EXPECT_EQ(out.text(), std::string(c.message) + c.message);
        ASSERT_TRUE(drives && drives->has_value());
        ASSERT_EQ((*drives)->size(), 2u);
        for (const auto& d : **drives) {
            EXPECT_EQ(d.format, c.format);
            EXPECT_FALSE(d.contentsKnown);
            EXPECT_EQ(d.product, "Cruzer Blade");  // the record is still complete
            EXPECT_EQ(d.capacity, "15.4 GB");
            EXPECT_EQ(d.sizeBytes, 15376318464);
        }
    }
}

TEST(ListUSB, DriveUnpluggedMidScanIsSkippedOrListedWithWhatCouldBeRead) {
    SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1");
    sys.addUSBDisk("sdc", "2-2");
    sys.addUSBDisk("sdd", "2-3");
    // The script deletes things only when asked about /dev/sdb. The paths are in single quotes but
    // the * parts stand outside them, so that the shell expands them to the directories between
    // the USB device and its block folder.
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

    StdoutCapture out;  // the silent stand-in's failure messages
    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives && drives->has_value());
    // sdc is dropped because nothing is left behind its name. sdd stays: it still has its block
    // folder and its product, and only the deleted attributes fall back to "" and 0.
    ASSERT_EQ((*drives)->size(), 2u);
    EXPECT_EQ((**drives)[0].blockDevice, "sdb");
    EXPECT_EQ((**drives)[1].blockDevice, "sdd");
    EXPECT_EQ((**drives)[1].manufacturer, "");
    EXPECT_EQ((**drives)[1].product, "Cruzer Blade");
    EXPECT_EQ((**drives)[1].capacity, "0.0 GB");
    EXPECT_EQ((**drives)[1].sizeBytes, 0);
}

// Finding no drive is a success with an empty optional, which is neither an error nor an empty
// list. The second half checks that this difference survives the binding.
TEST(ListUSB, NoQualifyingDriveIsNullForThePage) {
    SysfsTree sys;
    sys.addBlock("sda", apptest::kSataDisk);
    sys.addBlock("loop0", apptest::kLoopDevice);
    sys.addDanglingLink("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/block/sdb");
    auto stick = sys.addUSBDisk("sdc", "2-2");
    sys.addPartition(stick, "sdc1");
    // remove deletes the class entry itself and does not follow a link, so the device and its
    // partition stay in the tree. The partition alone must not bring the drive back.
    std::filesystem::remove(sys.classDir() + "/sdc");  // only its partition is left

    StandIns standIns({"lsblk"});
    EnvGuard path("PATH", standIns.path());
    auto drives = listUSBUnder(sys.classDir());
    ASSERT_TRUE(drives);
    EXPECT_FALSE(drives->has_value());
    // No drive qualified, so lsblk must not have been started for any of the rejected devices.
    EXPECT_TRUE(standIns.runs("lsblk").empty());

    // The page receives null, not []: bound the way main binds App::ListUSB.
    struct OverTree {
        std::string dir;
        std::expected<std::optional<std::vector<DriveRecord>>, std::string> ListUSB() {
            return listUSBUnder(dir);
        }
    } overTree{sys.classDir()};
    // The binding gets the address of overTree, which therefore has to outlive the handler call
    // below.
    auto binding = shell::bind("main.App.ListUSB", &overTree, &OverTree::ListUSB);
    // The method takes no parameters, so the handler is given an empty argument array.
    auto sent = binding.handler(json::array());
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, json(nullptr));
}

// Not being able to read the block directory is an error with a text, unlike a readable directory
// without USB drives, which gives null. A regular file and a missing path check that the reason
// after the path follows the actual failure.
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
