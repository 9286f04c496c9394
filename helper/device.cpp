/*
 * Vets a /dev path as a USB whole disk and takes it over for writing. inspectDevice matches the
 * node against sysfs and collects the disk and its partitions in DiskInfo, mountsToRelease finds
 * which mounts belong to those members, releaseMounts detaches them, and openDevice takes an
 * exclusive descriptor. The steps run in that order, because an exclusive open fails while a
 * member is still mounted. Names can be repointed between steps, so openDevice compares the
 * descriptor with the device number and size recorded in DiskInfo. rereadPartitions works on the
 * opened result.
 */
#include "device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace helper {
namespace fs = std::filesystem;
namespace {

// Returning std::unexpected lets the same call serve functions with different Result types, and
// keeps the exit code and the "refusing DEVICE" prefix uniform.
std::unexpected<Failure> refuse(const std::string& device, const std::string& why) {
    return fail(ExitCode::refusedTarget, "refusing " + device + ": " + why);
}

/// A sysfs attribute, trimmed; nullopt when unreadable.
std::optional<std::string> readAttr(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    auto first = s.find_first_not_of(" \t\r\n");
    // A blank attribute gives an empty string, not nullopt; parseUnsigned and parseDev turn that
    // down later.
    if (first == std::string::npos) {
        return std::string();
    }
    auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must fill the whole string: "12x" stops at the x and is refused, as are an empty
    // string, a sign and a value beyond 64 bits.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return v;
}

/// "MAJ:MIN" as a dev_t.
std::optional<dev_t> parseDev(std::string_view s) {
    auto colon = s.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto major = parseUnsigned(s.substr(0, colon));
    auto minor = parseUnsigned(s.substr(colon + 1));
    // The range is checked before the casts below, which would otherwise turn 4294967296 into 0
    // and name a different device.
    if (!major || !minor || *major > 0xFFFFFFFFu || *minor > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

std::string devText(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

/// Undoes the octal escapes (\040 for a blank, ...) of /proc/self/mountinfo and /proc/swaps.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded: \040 gives 0 * 64 + 4 * 8 +
        // 0 = 32, a blank. Anything else is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            // This lands on the last digit, and the loop's own increment moves past it.
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> splitBlanks(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) {
        fields.push_back(f);
    }
    return fields;
}

/// Index of the disk member that `path` (a mount or swap source) is the node of, if any.
std::optional<std::size_t> memberOfPath(const DiskInfo& disk, const std::string& path) {
    // Sources such as "tmpfs" or "proc" are plain labels, not device nodes.
    if (!path.starts_with("/dev/")) {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    // Matching on the device number instead of the name also finds a member given through a
    // symbolic link, since stat follows it.
    auto it = std::find(disk.members.begin(), disk.members.end(), st.st_rdev);
    if (it == disk.members.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - disk.members.begin());
}

}  // namespace

Result<DiskInfo> inspectDevice(const std::string& devicePath, const SystemPaths& paths) {
    constexpr std::string_view kDev = "/dev/";
    if (!devicePath.starts_with(kDev)) {
        return refuse(devicePath, "not a device path of the form /dev/NAME");
    }
    DiskInfo disk;
    disk.name = devicePath.substr(kDev.size());
    disk.path = devicePath;
    // The name is joined to the sysfs class directory below, so it has to be a single component
    // that cannot lead out of that directory.
    if (disk.name.empty() || disk.name == "." || disk.name.find('/') != std::string::npos ||
        disk.name.find("..") != std::string::npos) {
        return refuse(devicePath, "not a device path of the form /dev/NAME");
    }

    const fs::path entry = paths.classBlock / disk.name;
    std::error_code ec;
    // Entries of the class directory are symbolic links; the resolved path shows the bus the disk
    // hangs on and is the directory that contains its partitions.
    const fs::path real = fs::canonical(entry, ec);
    if (ec) {
        return refuse(devicePath, "the kernel has no block device named " + disk.name);
    }
    auto dev = readAttr(real / "dev").and_then(parseDev);
    if (!dev) {
        return refuse(devicePath, "the kernel has no block device named " + disk.name);
    }
    disk.dev = *dev;

    struct stat st {};
    // lstat does not follow a symbolic link, so a link placed at this path fails the block device
    // test below.
    if (::lstat(devicePath.c_str(), &st) != 0) {
        return refuse(devicePath, "no device node: " + errnoText(errno));
    }
    if (!S_ISBLK(st.st_mode)) {
        return refuse(devicePath, "not a block device node");
    }
    // A node's name says nothing binding about its numbers; without this comparison the checks
    // could cover one disk and the writes hit another.
    if (st.st_rdev != disk.dev) {
        return refuse(devicePath, "the node is " + devText(st.st_rdev) + " but the kernel's " +
                                      disk.name + " is " + devText(disk.dev));
    }
    if (fs::exists(real / "partition", ec)) {
        return refuse(devicePath, "it is a partition, not a whole disk");
    }
    if (real.string().find("/usb") == std::string::npos) {
        return refuse(devicePath, "it is not attached over USB");
    }
    // An unreadable attribute is nullopt, which also differs from "0", so the disk is refused when
    // its state is unknown.
    if (readAttr(real / "ro") != "0") {
        return refuse(devicePath, "it is read-only");
    }
    auto sectors = readAttr(real / "size").and_then(parseUnsigned);
    if (!sectors || *sectors == 0) {
        return refuse(devicePath, "it has no medium (size 0)");
    }
    // sysfs counts in units of 512 bytes whatever the logical block size is: 2048 units are
    // 1048576 bytes.
    disk.sizeBytes = *sectors * 512;

    // The disk itself is member 0, so a file system placed directly on it without a partition is
    // found too. Both vectors must grow together, as an index into one is used on the other.
    disk.members.push_back(disk.dev);
    disk.memberNames.push_back(disk.path);
    // If the directory cannot be opened the loop body is skipped and the error is picked up after
    // it.
    for (const auto& child : fs::directory_iterator(real, ec)) {
        if (!fs::exists(child.path() / "partition")) {
            continue;
        }
        if (auto partDev = readAttr(child.path() / "dev").and_then(parseDev)) {
            disk.members.push_back(*partDev);
            disk.memberNames.push_back("/dev/" + child.path().filename().string());
        }
    }
    if (ec) {
        return refuse(devicePath, "cannot list its partitions: " + ec.message());
    }
    return disk;
}

Result<std::vector<MountEntry>> mountsToRelease(const DiskInfo& disk, const SystemPaths& paths) {
    static constexpr std::array<std::string_view, 5> kSystem = {"/", "/boot", "/usr", "/var",
                                                                "/home"};
    std::ifstream mountinfo(paths.mountinfo);
    if (!mountinfo) {
        return refuse(disk.path, "cannot read " + paths.mountinfo.string());
    }
    std::vector<MountEntry> mounts;
    for (std::string line; std::getline(mountinfo, line);) {
        // id parent MAJ:MIN root mount-point options [optional...] - fstype source super-options
        auto f = splitBlanks(line);
        // The number of optional fields varies, so the source is located from the "-": in "36 25
        // 8:17 / /media/x rw shared:1 - vfat /dev/sdb1 rw" it is two fields after it.
        auto sep = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || sep == f.end()) {
            continue;
        }
        std::optional<std::size_t> member;
        if (auto dev = parseDev(f[2])) {
            auto it = std::find(disk.members.begin(), disk.members.end(), *dev);
            if (it != disk.members.end()) {
                member = static_cast<std::size_t>(it - disk.members.begin());
            }
        }
        // Some file systems (btrfs) report an anonymous MAJ:MIN; their source names the device.
        if (!member && sep + 2 < f.end()) {
            member = memberOfPath(disk, unescape(*(sep + 2)));
        }
        if (!member) {
            continue;
        }
        MountEntry m{disk.memberNames[*member], unescape(f[4])};
        // The whole mount point is compared: "/home" refuses the disk, while "/home/x" is merely
        // listed for release.
        if (std::find(kSystem.begin(), kSystem.end(), m.mountPoint) != kSystem.end()) {
            return refuse(disk.path, m.source + " is mounted on " + m.mountPoint +
                                         ": it holds the running system");
        }
        mounts.push_back(std::move(m));
    }

    // No swaps file: a kernel without swap support.
    std::error_code ec;
    if (!fs::exists(paths.swaps, ec)) {
        return mounts;
    }
    std::ifstream swaps(paths.swaps);
    if (!swaps) {
        return refuse(disk.path, "cannot read " + paths.swaps.string());
    }
    std::string line;
    std::getline(swaps, line);  // header
    while (std::getline(swaps, line)) {
        auto f = splitBlanks(line);
        if (f.empty()) {
            continue;
        }
        // Swap is a reason to refuse, not something to release: no step here turns it off.
        if (auto member = memberOfPath(disk, unescape(f[0]))) {
            return refuse(disk.path, disk.memberNames[*member] +
                                         " is in use as swap: it holds the running system");
        }
    }
    return mounts;
}

Result<> releaseMounts(const DiskInfo& disk, const std::vector<MountEntry>& mounts) {
    // A later mount can sit inside or on top of an earlier one, which would stay busy until the
    // later one is gone.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        // EINVAL and ENOENT are taken to mean that the mount has already gone.
        if (::umount2(it->mountPoint.c_str(), UMOUNT_NOFOLLOW) != 0 && errno != EINVAL &&
            errno != ENOENT) {
            return refuse(disk.path, "cannot unmount " + it->source + " from " + it->mountPoint +
                                         ": " + errnoText(errno));
        }
    }
    return {};
}

Result<DeviceTarget> openDevice(const DiskInfo& disk) {
    // On a block device O_EXCL without O_CREAT fails with EBUSY while the system is using it, for
    // example through a mount.
    Fd fd(::open(disk.path.c_str(), O_RDWR | O_EXCL | O_DIRECT | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // Saved at once, since building the messages may change errno.
        int err = errno;
        if (err == EBUSY) {
            return refuse(disk.path, "it is in use (mounted or held by another program)");
        }
        if (err == EROFS || err == EACCES || err == EPERM) {
            return refuse(disk.path, "it cannot be opened for writing: " + errnoText(err));
        }
        return refuse(disk.path, "cannot open it: " + errnoText(err));
    }
    struct stat st {};
    // The path may have been repointed since inspectDevice; from here on the descriptor, not the
    // name, decides which disk is meant.
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != disk.dev) {
        return refuse(disk.path, "the device node changed while it was being checked");
    }
    int ro = 0;
    if (::ioctl(fd.get(), BLKROGET, &ro) != 0 || ro != 0) {
        return refuse(disk.path, "it is read-only");
    }
    std::uint64_t bytes = 0;
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0 || bytes == 0) {
        return refuse(disk.path, "it has no medium (size 0)");
    }
    if (bytes != disk.sizeBytes) {
        return refuse(disk.path, "its size changed while it was being checked");
    }
    int blockSize = 0;
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 1536 & 1535 is
    // 1024, so 1536 is refused.
    if (::ioctl(fd.get(), BLKSSZGET, &blockSize) != 0 || blockSize < 512 ||
        (blockSize & (blockSize - 1)) != 0) {
        return refuse(disk.path, "cannot read its logical block size");
    }
    return DeviceTarget{std::move(fd), bytes, static_cast<std::uint32_t>(blockSize), disk.path};
}

std::string rereadPartitions(const DeviceTarget& device) {
    if (::ioctl(device.fd.get(), BLKRRPART) == 0 || errno == EINVAL) {
        return {};
    }
    return "warning: the kernel could not re-read the partition table of " + device.path + ": " +
           errnoText(errno) + " (unplug and replug the drive to see it)";
}

}  // namespace helper
