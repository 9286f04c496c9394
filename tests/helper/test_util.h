// Shared fixtures for the helper's C++ tests: temporary files, loop devices, fault injection.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "helper/io.h"
#include "helper/source/image.h"
#include "helper/target/disk.h"
#include "tests/lib/temp_dir.h"

namespace helper::testing {

namespace fs = std::filesystem;

using testlib::TempDir;

// The same seed gives the same bytes on every run, so a failure can be repeated; different seeds
// give contents that can be told apart.
inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(gen());
    }
    return v;
}

inline void writeFile(const fs::path& p, const std::vector<std::uint8_t>& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

inline std::vector<std::uint8_t> readFile(const fs::path& p, std::size_t n = SIZE_MAX) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> v;
    char buf[65536];
    while (v.size() < n && in.read(buf, sizeof buf), in.gcount() > 0) {
        v.insert(v.end(), buf, buf + in.gcount());
    }
    if (v.size() > n) {
        v.resize(n);
    }
    return v;
}

/// A loop device over a backing file; detached on destruction. Root only.
class LoopDevice {
  public:
    explicit LoopDevice(const fs::path& backing) {
        // With --show, losetup prints the device it picked, and the first output line is kept as
        // the path. If the command fails, path_ stays empty and the destructor detaches nothing.
        auto r = base::runCollecting({"/sbin/losetup", "-f", "--show", backing.string()});
        if (r && r->outcome) {
            path_ = r->output.substr(0, r->output.find('\n'));
        }
    }
    ~LoopDevice() {
        if (!path_.empty()) {
            (void)base::runCollecting({"/sbin/losetup", "-d", path_});
        }
    }
    // A copy would detach the same device a second time.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }
    // Drops the five characters of "/dev/", so "/dev/loop7" becomes "loop7". It needs a device
    // that was attached: on an empty path substr(5) throws.
    std::string name() const { return path_.substr(5); }

  private:
    std::string path_;
};

/// System calls with hooks: each may replace or alter one call.
class FaultyIo : public Io {
  public:
    // An empty hook lets the real call through. A set hook replaces the call completely, so it
    // must keep the system call's contract: return a byte count, or -1 with errno set. Hooks run
    // on whichever thread makes the call, so state shared between them needs care.
    std::function<ssize_t(int, void*, std::size_t, off_t)> onRead;
    std::function<ssize_t(int, const void*, std::size_t, off_t)> onWrite;
    std::function<int(int)> onSync;

    ssize_t pread(int fd, void* buf, std::size_t len, off_t off) override {
        return onRead ? onRead(fd, buf, len, off) : Io::pread(fd, buf, len, off);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t off) override {
        return onWrite ? onWrite(fd, buf, len, off) : Io::pwrite(fd, buf, len, off);
    }
    int fdatasync(int fd) override { return onSync ? onSync(fd) : Io::fdatasync(fd); }
};

/// All of a pipe's pending output (the write end closed).
inline std::string drain(int fd) {
    // Blocks until every copy of the write end is closed; a read error ends the loop as well, with
    // what was collected so far.
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

}  // namespace helper::testing
