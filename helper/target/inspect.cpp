/*
 * Turns a device path into a DiskInfo by checking the name, its sysfs entry and its /dev node
 * against each other, then listing the partitions. Each check returns its own refusal, and later
 * ones build on earlier ones: the name must be plain before it is joined to a sysfs path, and the
 * resolved folder serves all the attribute reads. The resulting member lists are what the in-use
 * and mount checks match device numbers against.
 */
#include "helper/target/inspect.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>

#include "base/sysfs.h"

namespace helper {
namespace fs = std::filesystem;
namespace {

/// A sysfs attribute, trimmed; nullopt when unreadable.
std::optional<std::string> readAttr(const fs::path& path) {
    return base::readFile(path.string());
}

// Accepts digits only, over the whole text: "", "-1", "8x" and values beyond 64 bits all give
// nullopt. A trailing newline would fail too, so the text must arrive trimmed.
std::optional<std::uint64_t> parseUnsigned(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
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
    // Both numbers are bounded before the casts below, which would otherwise wrap a large value
    // round to another device's number. "8:17" gives major 8, minor 17; "8:1:7" fails because
    // "1:7" is not a number.
    if (!major || !minor || *major > 0xFFFFFFFFu || *minor > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

std::string devText(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

}  // namespace

std::optional<dev_t> readDevAttr(const fs::path& dir) {
    return readAttr(dir / "dev").and_then(parseDev);
}

// An unreadable attribute skips the parser, so both failures come out as nullopt, while 0 is a
// valid reading that inspectDevice has to test for itself.
std::optional<std::uint64_t> readSectorsAttr(const fs::path& dir) {
    return readAttr(dir / "size").and_then(parseUnsigned);
}

Result<DiskInfo> inspectDevice(const std::string& devicePath, const SystemPaths& paths,
                               bool forReading) {
    constexpr std::string_view kDev = "/dev/";
    if (!devicePath.starts_with(kDev)) {
        return refuse(devicePath, "not a device path of the form /dev/NAME", codes::notDevicePath);
    }
    DiskInfo disk;
    disk.name = devicePath.substr(kDev.size());
    disk.path = devicePath;
    // The name is about to be appended to the sysfs class folder, so anything that could lead out
    // of that folder, or name the folder itself, is refused first.
    if (disk.name.empty() || disk.name == "." || disk.name.find('/') != std::string::npos ||
        disk.name.find("..") != std::string::npos) {
        return refuse(devicePath, "not a device path of the form /dev/NAME", codes::notDevicePath);
    }

    const fs::path entry = paths.classBlock / disk.name;
    std::error_code ec;
    // The class entry is a link into the device tree. Its resolved path shows the bus the device
    // hangs on, which the USB test needs, and has the partitions as subfolders.
    const fs::path real = fs::canonical(entry, ec);
    if (ec) {
        return refuse(devicePath, "the kernel has no block device named " + disk.name,
                      codes::noSuchDevice, {{"name", disk.name}});
    }
    auto dev = readDevAttr(real);
    if (!dev) {
        return refuse(devicePath, "the kernel has no block device named " + disk.name,
                      codes::noSuchDevice, {{"name", disk.name}});
    }
    disk.dev = *dev;

    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is refused below as not being a
    // block node.
    if (::lstat(devicePath.c_str(), &st) != 0) {
        return refuse(devicePath, "no device node: " + errnoText(errno), codes::noDeviceNode,
                      {{"detail", errnoText(errno)}});
    }
    if (!S_ISBLK(st.st_mode)) {
        return refuse(devicePath, "not a block device node", codes::notBlockDevice);
    }
    if (st.st_rdev != disk.dev) {
        return refuse(
            devicePath,
            "the node is " + devText(st.st_rdev) + " but the kernel's " + disk.name + " is " +
                devText(disk.dev),
            codes::nodeMismatch,
            {{"node", devText(st.st_rdev)}, {"name", disk.name}, {"kernel", devText(disk.dev)}});
    }
    if (fs::exists(real / "partition", ec)) {
        return refuse(devicePath, "it is a partition, not a whole disk", codes::notWholeDisk);
    }
    if (!base::isUSBAttached(real.string())) {
        return refuse(devicePath, "it is not attached over USB", codes::notUsb);
    }
    // An unreadable attribute is nullopt, which differs from "0", so it counts as read-only.
    if (!forReading && readAttr(real / "ro") != "0") {
        return refuse(devicePath, "it is read-only", codes::driveReadOnly);
    }
    auto sectors = readSectorsAttr(real);
    if (!sectors || *sectors == 0) {
        return refuse(devicePath, "it has no medium (size 0)", codes::driveNoMedium);
    }
    // The kernel counts size in 512-byte units whatever the logical block size: 2048 sectors are
    // 1048576 bytes.
    disk.sizeBytes = *sectors * 512;
    if (auto block = readAttr(real / "queue/logical_block_size").and_then(parseUnsigned);
        block && *block <= UINT32_MAX) {
        disk.blockSize = static_cast<std::uint32_t>(*block);
    }

    // The disk itself takes index 0, which checkNotInUse relies on. The three lists must grow
    // together, since one index is used for all of them.
    disk.members.push_back(disk.dev);
    disk.memberNames.push_back(disk.path);
    disk.memberDirs.push_back(real);
    for (const auto& child : fs::directory_iterator(real, ec)) {
        // Only partition folders contain this attribute; siblings such as "queue" and "holders"
        // are passed over.
        if (!fs::exists(child.path() / "partition")) {
            continue;
        }
        if (auto partDev = readDevAttr(child.path())) {
            disk.members.push_back(*partDev);
            disk.memberNames.push_back("/dev/" + child.path().filename().string());
            disk.memberDirs.push_back(child.path());
        }
    }
    // A folder that cannot be opened gives a loop with no turns, so without this test the disk
    // would seem to have no partitions.
    if (ec) {
        return refuse(devicePath, "cannot list its partitions: " + ec.message(),
                      codes::drivePartitionsUnread, {{"detail", ec.message()}});
    }
    return disk;
}

}  // namespace helper
