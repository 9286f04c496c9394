// ListUSB over a sysfs tree of 8 USB disks, against its unavoidable part: the same 8 lsblk runs
// alone (same arguments, started by the same code). Rounds alternate which goes first; the
// medians and their ratio are printed. Needs root: the 8 disks are read-only loop devices over
// one FAT32 image, so that every lsblk run really reports "vfat".
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/subprocess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDisks = 8;

/// Runs argv to the end (error output discarded); its standard output, or how it failed.
std::expected<std::string, std::string> run(const std::vector<std::string>& argv) {
    auto ran = base::runCollecting(argv);
    if (!ran) {
        return std::unexpected(ran.error().text);
    }
    if (!ran->outcome) {
        return std::unexpected(argv[0] + ": " + ran->outcome.error());
    }
    return std::move(ran->output);
}

/// Writes `text` to `path`, making its folders; why not, when it could not.
std::expected<void, std::string> write(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path);
    if (ec || !(out << text) || !out.flush()) {
        return std::unexpected("cannot write " + path.string() + (ec ? ": " + ec.message() : ""));
    }
    return {};
}

/// A USB stick on port 2-`port` of `devices` whose disk is `name` (a loop device), listed in
/// `classDir` as the kernel lists block devices.
std::expected<void, std::string> makeStick(const fs::path& devices, int port,
                                           const std::string& name, const fs::path& classDir) {
    const std::string id = "2-" + std::to_string(port);
    const fs::path usb = devices / id;
    const fs::path block = usb / (id + ":1.0/host3/target3:0:0/3:0:0:0/block") / name;
    const std::pair<fs::path, std::string> files[] = {{usb / "idVendor", "0781\n"},
                                                      {usb / "manufacturer", "SanDisk\n"},
                                                      {usb / "product", "Cruzer Blade\n"},
                                                      {block / "size", "131072\n"}};
    for (const auto& [path, text] : files) {
        if (auto written = write(path, text); !written) {
            return written;
        }
    }
    std::error_code ec;
    fs::create_directories(classDir, ec);
    if (!ec) {
        fs::create_directory_symlink(block, classDir / name, ec);
    }
    if (ec) {
        return std::unexpected("cannot list " + name + " in " + classDir.string() + ": " +
                               ec.message());
    }
    return {};
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// What the bench started, undone in reverse: loop devices detached (and settled while udevd
/// still runs), udevd stopped if the bench started it, files removed.
struct Setup {
    fs::path dir;
    std::vector<std::string> loops;         // "/dev/loopN"
    std::optional<base::Subprocess> udevd;  // when the bench started it
    ~Setup() {
        for (const auto& loop : loops) {
            run({"losetup", "-d", loop});
        }
        run({"udevadm", "settle"});
        if (udevd) {
            ::kill(udevd->pid(), SIGTERM);
            (void)udevd->wait();
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

/// lsblk takes file-system types from the udev database, as on a desktop: starts udevd unless
/// one answers already. The started one, nothing when one was running, or why it did not start.
std::expected<std::optional<base::Subprocess>, std::string> ensureUdevd() {
    auto answers = [] { return run({"udevadm", "control", "--ping", "--timeout=5"}).has_value(); };
    if (answers()) {
        return std::nullopt;
    }
    const char* binary = ::access("/lib/systemd/systemd-udevd", X_OK) == 0
                             ? "/lib/systemd/systemd-udevd"
                             : "/usr/lib/systemd/systemd-udevd";
    auto udevd = base::Subprocess::start({binary});
    if (!udevd) {
        return std::unexpected(udevd.error().text);
    }
    for (int i = 0; i < 300; ++i) {
        if (answers()) {
            return std::move(*udevd);
        }
        ::usleep(50'000);
    }
    ::kill(udevd->pid(), SIGTERM);
    return std::unexpected(std::string("it does not answer"));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 101;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_list_usb: needs root (it attaches %d loop devices)\n", kDisks);
        return 2;
    }
    Setup setup;
    std::string pattern = "/tmp/vantelio-bench-list.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setup.dir = pattern;
    const fs::path image = setup.dir / "stick.img";
    std::error_code ec;
    std::ofstream(image).close();
    fs::resize_file(image, 64 << 20, ec);
    if (ec) {
        std::fprintf(stderr, "bench_list_usb: cannot make %s: %s\n", image.c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (auto made = run({"mkfs.fat", "-F", "32", image}); !made) {
        std::fprintf(stderr, "bench_list_usb: %s\n", made.error().c_str());
        return 1;
    }
    auto udevd = ensureUdevd();
    if (!udevd) {
        std::fprintf(stderr, "bench_list_usb: systemd-udevd did not start: %s\n",
                     udevd.error().c_str());
        return 1;
    }
    setup.udevd = std::move(*udevd);
    // Eight USB sticks on ports 2-1 … 2-8, each disk a read-only loop device over the image.
    const fs::path devices = setup.dir / "devices/pci0000:00/0000:00:14.0/usb2";
    const std::string classDir = setup.dir / "class/block";
    if (auto written = write(devices / "idVendor", "1d6b\n"); !written) {
        std::fprintf(stderr, "bench_list_usb: %s\n", written.error().c_str());
        return 1;
    }
    for (int i = 1; i <= kDisks; ++i) {
        auto loop = run({"losetup", "-r", "-f", "--show", image});
        if (!loop) {
            std::fprintf(stderr, "bench_list_usb: no free loop device (%s)\n",
                         loop.error().c_str());
            return 1;
        }
        setup.loops.push_back(loop->substr(0, loop->find('\n')));
        if (auto made = makeStick(devices, i, setup.loops.back().substr(5), classDir); !made) {
            std::fprintf(stderr, "bench_list_usb: %s\n", made.error().c_str());
            return 1;
        }
    }
    for (const auto& loop : setup.loops) {
        auto triggered =
            run({"udevadm", "trigger", "--action=add", "/sys/class/block/" + loop.substr(5)});
        if (!triggered) {
            std::fprintf(stderr, "bench_list_usb: %s\n", triggered.error().c_str());
            return 1;
        }
    }
    if (auto settled = run({"udevadm", "settle"}); !settled) {
        std::fprintf(stderr, "bench_list_usb: %s\n", settled.error().c_str());
        return 1;
    }

    auto listed = listUSBUnder(classDir);
    if (!listed || !*listed || (*listed)->size() != kDisks) {
        std::fprintf(stderr, "bench_list_usb: the fixture does not list %d drives\n", kDisks);
        return 1;
    }
    for (const auto& d : **listed) {
        if (d.format != "vfat") {
            std::fprintf(stderr, "bench_list_usb: lsblk reports \"%s\" for %s, not vfat\n",
                         d.format.c_str(), d.devicePath.c_str());
            return 1;
        }
    }

    auto timeListUSB = [&] {
        auto start = Clock::now();
        auto drives = listUSBUnder(classDir);
        std::chrono::duration<double, std::milli> took = Clock::now() - start;
        return drives && *drives ? took.count() : -1;
    };
    auto timeLsblk = [&] {
        auto start = Clock::now();
        for (const auto& loop : setup.loops) {
            (void)lsblkQuery(loop);
        }
        std::chrono::duration<double, std::milli> took = Clock::now() - start;
        return took.count();
    };

    const int warmUp = 3;
    std::vector<double> list, base, ratios;
    for (int r = 0; r < rounds + warmUp; ++r) {
        double l, b;
        if (r % 2) {
            l = timeListUSB();
            b = timeLsblk();
        } else {
            b = timeLsblk();
            l = timeListUSB();
        }
        if (r >= warmUp) {
            list.push_back(l);
            base.push_back(b);
            ratios.push_back(l / b);
        }
    }
    std::printf("ListUSB, %d USB disks:   median %.2f ms over %d rounds\n", kDisks, median(list),
                rounds);
    std::printf("%d lsblk runs alone:      median %.2f ms\n", kDisks, median(base));
    std::printf("ratio of medians: %.3f   median of per-round ratios: %.3f\n",
                median(list) / median(base), median(ratios));
    return 0;
}
