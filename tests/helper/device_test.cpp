// The device checks against sysfs, mountinfo and swaps fixtures. The only real thing needed is
// one block device node (a loop device's) for the node checks; nothing is opened or written.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <fstream>

#include "helper/target/in_use.h"
#include "helper/target/inspect.h"
#include "helper/target/mounts.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

// Writes the text with a newline after it and replaces what the file held, so a loop can give one
// fixture file new contents per case. The parent folder must exist already, since an ofstream
// creates the file but not its folders.
void put(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text << "\n";
}

// The members are public because the case tables call addDisk through a plain DeviceTest
// reference, which protected access would not allow from a TEST_F body.
class DeviceTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Any block node will do; its sysfs entry is the fixture's.
        for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/loop7"}) {
            struct stat st {};
            if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
                node = candidate;
                // The number comes from the node itself, in the MAJ:MIN form that sysfs and
                // mountinfo use: /dev/loop0 gives "7:0". The fixtures repeat this string, so node
                // and sysfs agree unless a case wants otherwise.
                nodeDev =
                    std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
                break;
            }
        }
        if (node.empty()) {
            // A skip in SetUp also keeps the test body from running, so no test sees the paths
            // below unset.
            GTEST_SKIP() << "no loop device node in /dev";
        }
        // Cuts the five characters of "/dev/": "/dev/loop0" becomes "loop0".
        name = node.substr(5);
        paths.classBlock = dir.path() / "class-block";
        paths.mountinfo = dir.path() / "mountinfo";
        paths.swaps = dir.path() / "swaps";
        fs::create_directories(paths.classBlock);
        // The starting state is a disk in no use: the one mount is proc on 0:21, and the swaps
        // table has its heading line alone.
        put(paths.mountinfo, "22 28 0:21 / /proc rw,relatime - proc proc rw");
        put(paths.swaps, "Filename\tType\tSize\tUsed\tPriority");
    }

    /// The node's name as a disk: below a USB device unless `usb` is false.
    fs::path addDisk(bool usb = true, const std::string& dev = "", const std::string& ro = "0",
                     const std::string& size = "131072") {
        // Whether the disk counts as USB is decided by the folder it lies in: one path runs
        // through usb2/2-1, the other through devices/virtual.
        fs::path parent = usb ? dir.path() /
                                    "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/"
                                    "target3:0:0/3:0:0:0/block"
                              : dir.path() / "devices/virtual/block";
        fs::path block = parent / name;
        fs::create_directories(block);
        // An empty `dev` stands for the node's own number; a case passes another one to make sysfs
        // and the node disagree.
        put(block / "dev", dev.empty() ? nodeDev : dev);
        put(block / "ro", ro);
        // The size is in units of 512 bytes, so the default 131072 makes a disk of 64 MiB.
        put(block / "size", size);
        // Creating a link throws if the name is taken, so an earlier one goes first; remove does
        // nothing when there is none.
        fs::remove(paths.classBlock / name);
        fs::create_directory_symlink(block, paths.classBlock / name);
        return block;
    }

    TempDir dir;
    // Handed to the checks in place of the system's own files. sysBlock keeps its default except
    // in the test of holders and loop devices, which sets it itself.
    SystemPaths paths;
    std::string node, nodeDev, name;
};

TEST_F(DeviceTest, AcceptsAUsbWholeDiskAndListsItsPartitions) {
    fs::path block = addDisk();
    // A partition is a folder inside the disk's, marked by a "partition" file and carrying a
    // device number of its own.
    fs::create_directories(block / (name + "p1"));
    put(block / (name + "p1/partition"), "1");
    put(block / (name + "p1/dev"), "259:42");
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk) << disk.error().message;
    EXPECT_EQ(disk->path, node);
    EXPECT_EQ(disk->sizeBytes, 131072u * 512);
    // One partition makes two members, with the partition expected at index 1; memberNames runs
    // parallel to members.
    ASSERT_EQ(disk->members.size(), 2u);
    EXPECT_EQ(disk->members[1], makedev(259, 42));
    EXPECT_EQ(disk->memberNames[1], "/dev/" + name + "p1");
}

TEST_F(DeviceTest, RefusesEverythingButAUsbWholeDisk) {
    struct Case {
        const char* what;
        std::string device;  // the DEVICE argument
        std::function<void(DeviceTest&)> setUp;
        const char* text;
    };
    // The malformed names are tried with a good disk in place, so a missing disk cannot be what
    // refuses them.
    auto usbDisk = [](DeviceTest& t) { t.addDisk(); };
    auto nothing = [](DeviceTest&) {};
    // From the sysfs mismatch on, each case spoils one property of an otherwise good disk: "no
    // medium" passes a size of "0" and leaves the rest as it was. The expected text then tells
    // which check refused.
    const std::vector<Case> cases = {
        {"outside /dev", "/tmp/" + name, usbDisk, "/dev/NAME"},
        {"/dev/ alone", "/dev/", usbDisk, "/dev/NAME"},
        {"/dev/.", "/dev/.", usbDisk, "/dev/NAME"},
        {"dot-dot", "/dev/../dev/" + name, usbDisk, "/dev/NAME"},
        {"sub-directory", "/dev/disk/" + name, usbDisk, "/dev/NAME"},
        {"dot-dot inside a name", "/dev/" + name + "..", usbDisk, "/dev/NAME"},
        {"unknown to the kernel", "/dev/sdzz", nothing, "no block device"},
        {"node and sysfs disagree", node, [](DeviceTest& t) { t.addDisk(true, "7:250"); },
         "but the kernel's"},
        {"partition", node, [](DeviceTest& t) { put(t.addDisk() / "partition", "1"); },
         "partition"},
        {"not on USB", node, [](DeviceTest& t) { t.addDisk(false); }, "not attached over USB"},
        {"read-only", node, [](DeviceTest& t) { t.addDisk(true, "", "1"); }, "read-only"},
        {"no medium", node, [](DeviceTest& t) { t.addDisk(true, "", "0", "0"); }, "no medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp(*this);
        const std::string& device = c.device;
        auto disk = inspectDevice(device, paths);
        ASSERT_FALSE(disk);
        EXPECT_EQ(disk.error().code, ExitCode::refusedTarget);
        // The message must repeat the argument as it was given, not a tidied path:
        // "/dev/../dev/loop0" comes back with its dots.
        EXPECT_TRUE(disk.error().message.starts_with("refusing " + device + ": "))
            << disk.error().message;
        EXPECT_NE(disk.error().message.find(c.text), std::string::npos) << disk.error().message;
        // The cases share one fixture, so both the link and the device tree go. Otherwise the
        // "partition" file of one case would still lie in the USB tree when the read-only case
        // builds its disk there, and the wrong check could refuse it.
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
    // In the 259:43 lines the source /dev/sdq2 is not this disk, so the number has to tie the
    // mount to p2. The first line does the same with the number of the whole disk.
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
        // A mounted disk still passes inspection; refusing it for its mounts is the work of
        // mountsToRelease.
        ASSERT_TRUE(disk);
        auto mounts = mountsToRelease(*disk, paths);
        ASSERT_FALSE(mounts);
        EXPECT_EQ(mounts.error().code, ExitCode::refusedTarget);
        EXPECT_NE(mounts.error().message.find(text), std::string::npos) << mounts.error().message;
    }

    // Back to a harmless mount table: with the last case's /home line still there, the disk would
    // be refused for that and the swap check would prove nothing.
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
    // Mounts 40 and 42 carry the disk's number; 41 lies below the stick's mount point but is on
    // 8:1, so it must not be listed. The file holds a blank in a path as the octal escape \040,
    // which has to come back as a space.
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

// Where a partition is mounted decides: the system's own places and the users' homes refuse the
// disk, and so does the image's own file system; anything else is unmounted.
TEST_F(DeviceTest, SystemPlacesHomesAndTheImageRefuseTheDiskOtherPlacesDoNot) {
    fs::path block = addDisk();
    fs::create_directories(block / (name + "p1"));
    put(block / (name + "p1/partition"), "1");
    put(block / (name + "p1/dev"), "259:42");
    Protected guard;
    // One home lies under /home and one elsewhere, so both have to be matched from this list and
    // not by a fixed prefix.
    guard.homes = {"/home/alice", "/srv/users/bob"};
    struct Case {
        std::string mountPoint;
        bool refused;
    };
    // Some places cover what lies below them, as /boot does /boot/efi, while a home counts as
    // itself alone: /home/alice refuses, /home/alice/stick does not. /bootstrap and /optical begin
    // with the letters of /boot and /opt but are other folders, so a bare prefix comparison would
    // fail here.
    const std::vector<Case> cases = {
        {"/", true},
        {"/boot", true},
        {"/boot/efi", true},
        {"/efi", true},
        {"/usr/local", true},
        {"/var/lib/docker", true},
        {"/etc", true},
        {"/opt", true},
        {"/srv", true},
        {"/root", true},
        {"/home", true},
        {"/home/alice", true},
        {"/srv/users/bob", true},
        {"/media/alice/STICK", false},
        {"/run/media/alice/STICK", false},
        {"/mnt/usb", false},
        {"/home/alice/stick", false},
        {"/bootstrap", false},
        {"/optical", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mountPoint);
        put(paths.mountinfo, "30 1 259:42 / " + c.mountPoint + " rw - vfat /dev/sdq1 rw");
        auto disk = inspectDevice(node, paths);
        ASSERT_TRUE(disk);
        auto mounts = mountsToRelease(*disk, paths, guard);
        // The result has no value exactly when the case expects a refusal, hence the negation.
        ASSERT_EQ(!mounts, c.refused) << (mounts ? "" : mounts.error().message);
        if (!mounts) {
            EXPECT_EQ(mounts.error().code, ExitCode::refusedTarget);
            EXPECT_NE(mounts.error().message.find("mounted on " + c.mountPoint), std::string::npos)
                << mounts.error().message;
        }
    }

    put(paths.mountinfo, "30 1 259:42 / /media/alice/STICK rw - vfat /dev/sdq1 rw");
    // The mount point is one the table above lets through, so the image's device number, equal to
    // that of p1, is what turns the answer into a refusal.
    guard.imageDevice = makedev(259, 42);
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk);
    auto mounts = mountsToRelease(*disk, paths, guard);
    ASSERT_FALSE(mounts);
    EXPECT_NE(mounts.error().message.find("holds the image"), std::string::npos);
}

// Only the device number makes a mount the disk's: a FUSE or tmpfs mount whose source text names
// the disk is never unmounted, nor a reason to refuse, even in a system place.
TEST_F(DeviceTest, ASourceTextNamingTheDiskDoesNotMakeAMountItsOwn) {
    addDisk();
    // The first three have anonymous numbers and differ from the btrfs case above, where 0:55 with
    // the disk as source does count: the file system type matters. If they were taken for the
    // disk's, /var/tmp/eve would refuse it.
    const std::string lines[] = {
        "40 28 0:61 / /home/eve/x/boot rw,nosuid - fuse.sshfs " + node + " rw",
        "41 28 0:62 / /home/eve/tmp rw - tmpfs " + node + " rw",
        "43 28 0:63 / /var/tmp/eve rw - fuse.mirrorfs " + node + " rw",
        "42 28 " + nodeDev + " / /media/eve/STICK rw - vfat " + node + " rw",
    };
    put(paths.mountinfo, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]);
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk);
    // No homes and no image device, so neither can be the cause of a refusal.
    auto mounts = mountsToRelease(*disk, paths, Protected{{}, std::nullopt});
    ASSERT_TRUE(mounts) << mounts.error().message;
    ASSERT_EQ(mounts->size(), 1u);
    EXPECT_EQ((*mounts)[0].mountPoint, "/media/eve/STICK");
    // The id is the first field of the mountinfo line. It tells one mount from another even where
    // paths change, which releasing relies on.
    EXPECT_EQ((*mounts)[0].id, 42);
}

// Users of the disk that mounts do not show: holders (LUKS, LVM, RAID) and loop devices over it.
TEST_F(DeviceTest, HoldersAndLoopDevicesOverTheDiskRefuseIt) {
    fs::path block = addDisk();
    fs::create_directories(block / (name + "p2/holders/dm-3"));
    put(block / (name + "p2/partition"), "2");
    put(block / (name + "p2/dev"), "259:43");
    // An empty folder stands in for the system's list of block devices, so loop devices of the
    // machine running the test cannot affect the result.
    paths.sysBlock = dir.path() / "sys-block";
    fs::create_directories(paths.sysBlock);
    auto disk = inspectDevice(node, paths);
    ASSERT_TRUE(disk);
    auto held = checkNotInUse(*disk, {}, paths);
    ASSERT_FALSE(held);
    EXPECT_NE(held.error().message.find(name + "p2 is held by dm-3"), std::string::npos)
        << held.error().message;

    // With the holder gone, the loop device is what remains to refuse the disk for. The same
    // DiskInfo serves both checks.
    fs::remove_all(block / (name + "p2/holders/dm-3"));
    fs::create_directories(paths.sysBlock / "loop99/loop");
    put(paths.sysBlock / "loop99/loop/backing_file", node);
    auto looped = checkNotInUse(*disk, {}, paths);
    ASSERT_FALSE(looped);
    EXPECT_NE(looped.error().message.find("/dev/loop99 is backed by " + node), std::string::npos)
        << looped.error().message;
}

/// Runs `body` in a child process with a private mount namespace; its exit status.
int inPrivateMountNamespace(const std::function<int()>& body) {
    // The work is done in a child because unshare changes the calling process, and the test runner
    // must keep its own mounts. The child leaves through _exit, so the runner's exit handlers do
    // not run twice; its namespace, with the mounts made in it, goes when it ends.
    pid_t pid = ::fork();
    if (pid == 0) {
        // A new namespace still passes mount events to its peers where mounts are shared. Making
        // the whole tree private first keeps the body's mounts from reaching the system.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 200 stands for a child that did not exit by itself, such as one killed by a signal; 100
    // means the namespace could not be set up.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Gives the id of the mount a path lies on. Once a mount is gone, its folder reports the id of the
// file system beneath, so a changed id shows an unmount. The result is 0 if statx fails, as the
// structure starts zeroed.
std::uint64_t mountIdOf(const fs::path& p) {
    struct statx stx {};
    ::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx);
    return stx.stx_mnt_id;
}

// The stick's mount was listed at ~/x/boot; then ~/x became a link to a folder holding another
// mount at boot. Unmounting must not follow the link: it refuses, and both mounts stay.
TEST(MountRelease, APathSwappedForALinkUnmountsNothingElse) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (mounts in a private mount namespace)";
    }
    TempDir dir;
    // Both mount points are called "boot", so that a link from x to the victim folder makes the
    // listed path lead to the victim's mount.
    const fs::path victim = dir.path() / "victim/boot";
    const fs::path home = dir.path() / "home";
    const fs::path listed = home / "x/boot";
    // Expectations that failed in the child would not reach the parent's results, so the body
    // returns a different number for each step that can go wrong.
    int status = inPrivateMountNamespace([&] {
        fs::create_directories(victim);
        fs::create_directories(listed);
        if (::mount("victim", victim.c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount("stick", listed.c_str(), "tmpfs", 0, nullptr) != 0) {
            return 101;
        }
        const std::uint64_t victimId = mountIdOf(victim);
        const std::uint64_t stickId = mountIdOf(listed);
        DiskInfo disk;
        disk.path = "/dev/sdz";
        SystemPaths paths;
        const std::vector<MountEntry> mounts = {
            {"/dev/sdz1", listed.string(), static_cast<int>(stickId)}};

        // Renaming the parent folder carries the mount along: the stick's is then found at
        // x.old/boot, while x/boot resolves to victim/boot.
        fs::rename(home / "x", home / "x.old");
        fs::create_directory_symlink(dir.path() / "victim", home / "x");
        auto swapped = releaseMounts(disk, mounts, paths);
        if (swapped || swapped.error().message.find("symbolic link") == std::string::npos) {
            return 1;
        }
        if (mountIdOf(victim) != victimId || mountIdOf(home / "x.old/boot") != stickId) {
            return 2;  // something was unmounted
        }

        // Put back, the same entry unmounts the stick's mount and nothing else.
        fs::remove(home / "x");
        // The link has to be gone first, as a folder cannot be renamed onto a link.
        fs::rename(home / "x.old", home / "x");
        if (!releaseMounts(disk, mounts, paths)) {
            return 3;
        }
        // The folder is still there after the unmount, now showing the mount below it, so its id
        // must differ from the stick's.
        if (mountIdOf(listed) == stickId || mountIdOf(victim) != victimId) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace helper
