// ListUSB with the real lsblk: a loop device carrying a FAT32 file system made by mkfs.fat,
// shown to the unchanged program as a USB disk inside a private mount namespace. lsblk reads
// file-system types from the udev database, so udevd runs (and is settled) for the test.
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
            run({"losetup", "-d", path_});
            run({"udevadm", "settle"});
        }
    }
    const std::string& path() const { return path_; }
    std::string name() const { return path_.substr(5); }

  private:
    std::string path_;
};

TEST(ListUSBOnALoopDevice, RealLsblkReportsVfatForAFat32Drive) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a loop device, a private mount namespace and udevd";
    }
    TempDir dir;
    const std::string image = dir / "stick.img";
    {
        int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    auto made = run({"mkfs.fat", "-F", "32", image});
    ASSERT_TRUE(made.ok()) << made.output;

    Udevd udevd;
    ASSERT_TRUE(udevd.ready()) << "systemd-udevd did not start";
    LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty()) << "no free loop device";
    ASSERT_TRUE(
        run({"udevadm", "trigger", "--action=add", "/sys/class/block/" + loop.name()}).ok());
    ASSERT_TRUE(run({"udevadm", "settle"}).ok());

    // The application runs with ordinary rights: as "nobody", lsblk cannot open the device to
    // probe it and must take the type from the udev database. "nobody" runs a copy of the program
    // here, where it can reach it (the build tree may sit in a private folder).
    const std::string out = dir / "out";
    const std::string program = dir / "list_usb_json";
    apptest::makeDirs(out);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    ASSERT_TRUE(run({"install", "-m", "755", LIST_USB_JSON, program}).ok());
    auto listed = run({"unshare", "-m", VANTELIO_TEST_LIB "/as-usb-disks", dir / "namespace",
                       loop.name(), "--", "setpriv", "--reuid=nobody", "--regid=nogroup",
                       "--clear-groups", program, out + "/drives.json"},
                      {"SYSTEMD_DEVICE_VERIFY_SYSFS=0"});
    ASSERT_TRUE(listed.ok()) << listed.outcome.error();
    EXPECT_EQ(listed.output, "");  // lsblk did not fail
    EXPECT_EQ(json::parse(apptest::readText(out + "/drives.json")),
              json::array({{{"blockDevice", loop.name()},
                            {"devicePath", loop.path()},
                            {"manufacturer", "SanDisk"},
                            {"product", "Cruzer Blade"},
                            {"vendor", "0781"},
                            {"capacity", "0.1 GB"},  // 131072 sectors
                            {"format", "vfat"}}}));
}

}  // namespace
