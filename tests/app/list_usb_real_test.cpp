// ListUSB with the real lsblk: loop devices carrying file systems made by mkfs.fat and mkfs.ext4
// (over the whole drive, or in GPT partitions that partx adds), shown to the unchanged program as
// USB disks inside a private mount namespace, where a partition may also be mounted. lsblk reads
// file-system and partition types from the udev database, so udevd runs (and is settled) for the
// test; and the list after the real helper's burn.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/subprocess.h"
#include "support.h"

namespace {

using apptest::run;
using apptest::TempDir;
using nlohmann::json;

bool udevdAnswers() {
    return run({"udevadm", "control", "--ping", "--timeout=5"}).ok();
}

/// systemd-udevd for the scope of a test, unless one is running already (then it is left alone).
class Udevd {
  public:
    Udevd() {
        if (udevdAnswers()) {
            ready_ = true;
            return;
        }
        const char* binary = ::access("/lib/systemd/systemd-udevd", X_OK) == 0
                                 ? "/lib/systemd/systemd-udevd"
                                 : "/usr/lib/systemd/systemd-udevd";
        if (auto started = base::Subprocess::start({binary})) {
            udevd_.emplace(std::move(*started));
        }
        // Until its control socket answers, udevd would miss the events the test triggers.
        for (int i = 0; udevd_ && i < 300 && !ready_; ++i) {
            ready_ = udevdAnswers();
            if (!ready_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~Udevd() {
        if (udevd_) {
            ::kill(udevd_->pid(), SIGTERM);
            (void)udevd_->wait();
        }
    }
    bool ready() const { return ready_; }

  private:
    std::optional<base::Subprocess> udevd_;
    bool ready_ = false;
};

/// A loop device over `image`, detached (and the detach settled by udev) at the end of the scope.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image) {
        auto ran = run({"losetup", "-f", "--show", image});
        if (ran.ok() && ran.output.starts_with("/dev/")) {
            path_ = ran.output.substr(0, ran.output.find('\n'));
        }
    }
    ~LoopDevice() {
        if (!path_.empty()) {
            run({"partx", "-d", path_});  // partitions added by hand outlive the detach
            run({"losetup", "-d", path_});
            run({"udevadm", "settle"});
        }
    }
    const std::string& path() const { return path_; }
    std::string name() const { return path_.substr(5); }

  private:
    std::string path_;
};

/// Runs `list_usb_json` as "nobody" in a private mount namespace where the loop device is a USB
/// disk and, when `mountDevice` is given, that device is mounted read-only on `mountDir`; returns
/// the JSON the page would receive, or fails the test.
json listAsUser(const TempDir& dir, const std::string& loopName,
                const std::string& mountDevice = "", const std::string& mountDir = "") {
    // The application runs with ordinary rights: as "nobody", lsblk cannot open the device to
    // probe it and must take the types from the udev database. "nobody" runs a copy of the
    // program here, where it can reach it (the build tree may sit in a private folder).
    // Each call gets a fixture folder of its own and no earlier list to read.
    static int calls = 0;
    const std::string fixture = dir / ("namespace" + std::to_string(++calls));
    const std::string out = dir / "out";
    const std::string program = dir / "list_usb_json";
    apptest::makeDirs(out);
    ::unlink((out + "/drives.json").c_str());
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(::chmod(out.c_str(), 0777), 0);
    EXPECT_TRUE(run({"install", "-m", "755", LIST_USB_JSON, program}).ok());
    auto listed =
        run({"unshare", "-m", "sh", "-ec",
             "[ -z \"$1\" ] || mount -o ro \"$1\" \"$2\"; shift 2; exec \"$@\"", "sh", mountDevice,
             mountDir, VANTELIO_TEST_LIB "/as-usb-disks", fixture, loopName, "--", "setpriv",
             "--reuid=nobody", "--regid=nogroup", "--clear-groups", program, out + "/drives.json"},
            {"SYSTEMD_DEVICE_VERIFY_SYSFS=0"});
    EXPECT_TRUE(listed.ok()) << listed.outcome.error();
    EXPECT_EQ(listed.output, "");  // lsblk did not fail
    return json::parse(apptest::readText(out + "/drives.json"), nullptr, false);
}

/// An empty file of `bytes` at `path`.
void makeImage(const std::string& path, off_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}

bool settledAfterChange(const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"udevadm", "trigger", "--action=change"};
    for (const auto& name : names) {
        argv.push_back("/sys/class/block/" + name);
    }
    return run(argv).ok() && run({"udevadm", "settle"}).ok();
}

TEST(ListUSBOnALoopDevice, RealLsblkReportsVfatForAFat32Drive) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a loop device, a private mount namespace and udevd";
    }
    TempDir dir;
    const std::string image = dir / "stick.img";
    makeImage(image, 64 << 20);
    auto made = run({"mkfs.fat", "-F", "32", image});
    ASSERT_TRUE(made.ok()) << made.output;

    Udevd udevd;
    ASSERT_TRUE(udevd.ready()) << "systemd-udevd did not start";
    LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty()) << "no free loop device";
    ASSERT_TRUE(
        run({"udevadm", "trigger", "--action=add", "/sys/class/block/" + loop.name()}).ok());
    ASSERT_TRUE(run({"udevadm", "settle"}).ok());

    EXPECT_EQ(listAsUser(dir, loop.name()),
              json::array({{{"blockDevice", loop.name()},
                            {"devicePath", loop.path()},
                            {"manufacturer", "SanDisk"},
                            {"product", "Cruzer Blade"},
                            {"vendor", "0781"},
                            {"capacity", "0.1 GB"},  // 131072 sectors
                            {"format", "vfat"},
                            {"sizeBytes", 67108864},
                            {"contentsKnown", true},
                            // The file system over the whole drive, as a stick formatted by
                            // Vantelio's own helper has none.
                            {"partitions", json::array({{{"name", loop.name()},
                                                         {"label", ""},
                                                         {"format", "vfat"},
                                                         {"size", "0.1 GB"},
                                                         {"used", ""},
                                                         {"mountpoint", ""},
                                                         {"partType", ""},
                                                         {"osRelease", ""},
                                                         {"windows", false}}})}}}));
}

/// A udev rule, for the scope, that takes away udev's watch of the device `name`: udev then reads
/// the device again only when an event asks it to, as for a disk udev never set a watch on.
class NoWatch {
  public:
    explicit NoWatch(const std::string& name)
        : rule_("/run/udev/rules.d/99-vantelio-test-nowatch-" + name + ".rules") {
        apptest::makeDirs("/run/udev/rules.d");
        apptest::writeFile(rule_, "KERNEL==\"" + name + "\", OPTIONS+=\"nowatch\"\n");
        reloaded_ = run({"udevadm", "control", "--reload"}).ok();
    }
    ~NoWatch() {
        ::unlink(rule_.c_str());
        run({"udevadm", "control", "--reload"});
    }
    bool ready() const { return reloaded_; }

  private:
    std::string rule_;
    bool reloaded_ = false;
};

std::string formatListed(const TempDir& dir, const std::string& loopName) {
    json drives = listAsUser(dir, loopName);
    return drives.is_array() && drives.size() == 1 ? drives[0].value("format", "?") : drives.dump();
}

// The list after a burn shows what the stick holds now, not what udev read before: the helper
// asks udev to read the disk again. Shown on a stick udev does not watch, so that no write's
// close would have told udev anyway.
TEST(ListUSBOnALoopDevice, AfterABurnTheListShowsWhatTheStickHoldsNow) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a loop device, a private mount namespace, udevd and its rules";
    }
    TempDir dir;
    const std::string stick = dir / "stick.img", ext4 = dir / "ext4.img";
    makeImage(stick, 64 << 20);
    makeImage(ext4, 8 << 20);
    ASSERT_TRUE(run({"mkfs.fat", "-F", "32", stick}).ok());
    ASSERT_TRUE(run({"mkfs.ext4", "-q", "-F", ext4}).ok());

    Udevd udevd;
    ASSERT_TRUE(udevd.ready()) << "systemd-udevd did not start";
    LoopDevice loop(stick);
    ASSERT_FALSE(loop.path().empty()) << "no free loop device";
    NoWatch rule(loop.name());
    ASSERT_TRUE(rule.ready());
    ASSERT_TRUE(
        run({"udevadm", "trigger", "--action=add", "/sys/class/block/" + loop.name()}).ok());
    ASSERT_TRUE(run({"udevadm", "settle"}).ok());
    ASSERT_EQ(formatListed(dir, loop.name()), "vfat");
    // Without the watch, a write that closes the disk is not seen: the list keeps "vfat".
    ASSERT_TRUE(run({"dd", "if=/dev/zero", "of=" + loop.path(), "bs=1M", "count=1", "oflag=direct",
                     "conv=notrunc,fsync", "status=none"})
                    .ok());
    ASSERT_TRUE(run({"udevadm", "settle"}).ok());
    ASSERT_EQ(formatListed(dir, loop.name()), "vfat") << "udev still watches " << loop.path();

    auto burnt = run({"unshare", "-m", VANTELIO_TEST_LIB "/as-usb-disks", dir / "helper-namespace",
                      loop.name(), "--", VANTELIO_HELPER, "burn", ext4, loop.path()});
    ASSERT_TRUE(burnt.ok()) << burnt.outcome.error() << ": " << burnt.output;
    EXPECT_EQ(formatListed(dir, loop.name()), "ext4");
}

TEST(ListUSBOnALoopDevice, RealLsblkReportsPartitionsLabelsAndAMountedLinuxRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a loop device, partitions, a mount and udevd";
    }
    TempDir dir;
    const std::string image = dir / "stick.img";
    makeImage(image, 192 << 20);
    // GPT: a 32 MiB EFI system partition, then a Linux one filling the rest.
    const std::string table = dir / "table";
    apptest::writeFile(table,
                       "label: gpt\n"
                       "start=2048, size=65536, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
                       "start=67584, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
    auto parted = run({"sh", "-c", "sfdisk -q \"$1\" < \"$2\"", "sh", image, table});
    ASSERT_TRUE(parted.ok()) << parted.outcome.error();

    // What the Linux partition's file system holds: an installed system's os-release (the usual
    // relative link to usr/lib) and 80 MB of data, so that its use shows.
    const std::string root = dir / "root";
    apptest::writeFile(
        root + "/usr/lib/os-release",
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n");
    apptest::makeSymlink("../usr/lib/os-release", root + "/etc/os-release");
    ASSERT_TRUE(
        run({"sh", "-c", "head -c 80000000 /dev/urandom > \"$1\"", "sh", root + "/data"}).ok());
    ASSERT_TRUE(run({"chmod", "-R", "a+rX", root}).ok());

    Udevd udevd;
    ASSERT_TRUE(udevd.ready()) << "systemd-udevd did not start";
    LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty()) << "no free loop device";
    if (!run({"partx", "-a", loop.path()}).ok()) {
        GTEST_SKIP() << "partx cannot add partitions here";
    }
    const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
    auto fat = run({"mkfs.fat", "-F", "32", "-n", "EFI", p1});
    ASSERT_TRUE(fat.ok()) << fat.output;
    auto ext = run({"mkfs.ext4", "-q", "-L", "BACKUP", "-d", root, p2});
    ASSERT_TRUE(ext.ok()) << ext.outcome.error();
    ASSERT_TRUE(settledAfterChange({loop.name(), loop.name() + "p1", loop.name() + "p2"}));

    const std::string mnt = dir / "mnt";
    apptest::makeDirs(mnt);
    json drives = listAsUser(dir, loop.name(), p2, mnt);
    ASSERT_TRUE(drives.is_array() && drives.size() == 1) << drives.dump(2);
    const json& d = drives[0];
    EXPECT_EQ(d["format"], "vfat\next4");
    EXPECT_EQ(d["sizeBytes"], 192 << 20);
    EXPECT_EQ(d["contentsKnown"], true);
    const json efi = {{"name", loop.name() + "p1"},
                      {"label", "EFI"},
                      {"format", "vfat"},
                      {"size", "0.0 GB"},
                      {"used", ""},
                      {"mountpoint", ""},
                      {"partType", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"},
                      {"osRelease", ""},
                      {"windows", false}};
    const json backup = {{"name", loop.name() + "p2"},
                         {"label", "BACKUP"},
                         {"format", "ext4"},
                         {"size", "0.2 GB"},
                         {"used", "0.1 GB"},
                         {"mountpoint", mnt},
                         {"partType", "0fc63daf-8483-4772-8e79-3d69d8477de4"},
                         {"osRelease", "Debian GNU/Linux 12 (bookworm)"},
                         {"windows", false}};
    EXPECT_EQ(d["partitions"], json::array({efi, backup})) << d.dump(2);
}

}  // namespace
