/*
 * Vets a USB drive as a target, clears its mounts and opens it for exclusive direct writing.
 * inspectDevice builds a DiskInfo from sysfs, and the later steps match mounts, swap, holders and
 * loop devices against its device numbers. mountsToRelease yields the list that checkNotInUse uses
 * to skip members still mounted and that releaseMounts then works through. openDevice has to
 * follow the release, because its exclusive open fails while a file system still holds the disk.
 * It and checkSameDisk compare the open descriptor with the recorded DiskInfo, so a drive swapped
 * in between is noticed.
 */
#include "helper/target/device.h"

#include <fcntl.h>
#include <libmount.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>

#include "base/sysfs.h"

namespace helper {
namespace fs = std::filesystem;
namespace {

// Returns only the error half, so one call fits functions with different result types; the lambdas
// further down take the Failure out with .error().
std::unexpected<Failure> refuse(const std::string& device, const std::string& why) {
    return fail(ExitCode::refusedTarget, "refusing " + device + ": " + why);
}

/// A sysfs attribute, trimmed; nullopt when unreadable.
std::optional<std::string> readAttr(const fs::path& path) {
    return base::readFile(path.string());
}

// The whole text must be digits: "12" gives 12, while "12x", "-1", an empty string and a value
// beyond 64 bits all give nullopt.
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
    // "8:16" splits into major 8 and minor 16. A second colon, as in "8:1:2", leaves "1:2" as the
    // minor and fails in parseUnsigned.
    auto colon = s.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto major = parseUnsigned(s.substr(0, colon));
    auto minor = parseUnsigned(s.substr(colon + 1));
    // The range check comes before the casts below, which would otherwise cut a larger number down
    // to 32 bits and name a different device.
    if (!major || !minor || *major > 0xFFFFFFFFu || *minor > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// The inverse of parseDev, for messages: major 8 and minor 16 become "8:16".
std::string devText(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

/// Index of the disk member whose device number is `dev`, if any.
std::optional<std::size_t> memberOf(const DiskInfo& disk, dev_t dev) {
    // The position found also indexes memberNames and memberDirs, which inspectDevice fills in
    // step with members; 0 is the whole disk.
    auto it = std::find(disk.members.begin(), disk.members.end(), dev);
    if (it == disk.members.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - disk.members.begin());
}

/// Index of the disk member that `path` (a mount or swap source) is the node of, if any.
std::optional<std::size_t> memberOfPath(const DiskInfo& disk, const char* path) {
    struct stat st {};
    // The prefix test keeps sources such as "tmpfs" from being looked up as relative paths. stat
    // follows links, so an alias under /dev leads to the same device number as the node itself.
    if (path == nullptr || !std::string_view(path).starts_with("/dev/") || ::stat(path, &st) != 0 ||
        !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    return memberOf(disk, st.st_rdev);
}

/// A mount table or swap list parsed by libmount.
struct Table {
    // The table owns its entries: the libmnt_fs pointers that forEach hands out, and the strings
    // read from them, must not outlive it.
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table{mnt_new_table(),
                                                                    mnt_unref_table};

    /// Calls `each` for every entry in file order.
    template <typename F>
    void forEach(F each) const {
        std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> it(mnt_new_iter(MNT_ITER_FORWARD),
                                                                  mnt_free_iter);
        libmnt_fs* fs = nullptr;
        // Any non-zero result ends the walk, whether the end of the table or an error. There is no
        // way for the callback to stop early, so callers that have their answer return at once
        // from the remaining calls.
        while (it && mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
            each(fs);
        }
    }
};

std::optional<Table> readMountinfo(const fs::path& path) {
    Table t;
    // A table that could not be allocated and a file that could not be parsed both give nullopt,
    // which keeps a failed read apart from an empty table.
    if (!t.table || mnt_table_parse_file(t.table.get(), path.c_str()) != 0) {
        return std::nullopt;
    }
    return t;
}

/// "/" itself, at or below the system's own folders, /home, or a user's home itself.
bool isProtected(const std::string& mountPoint, const std::vector<std::string>& homes) {
    static constexpr std::array<std::string_view, 8> kTrees = {"/boot", "/efi", "/usr", "/var",
                                                               "/etc",  "/opt", "/srv", "/root"};
    if (mountPoint == "/" || mountPoint == "/home") {
        return true;
    }
    for (std::string_view tree : kTrees) {
        // The character after the prefix must be a slash: "/usr" and "/usr/local" match,
        // "/usrdata" does not. The size test comes first, so the index is only used when the path
        // is longer than the tree.
        if (mountPoint.starts_with(tree) &&
            (mountPoint.size() == tree.size() || mountPoint[tree.size()] == '/')) {
            return true;
        }
    }
    // Homes match exactly: with "/home/x" in the list, a drive mounted on "/home/x/usb" can still
    // be released.
    return std::find(homes.begin(), homes.end(), mountPoint) != homes.end();
}

}  // namespace

// Accepts a whole, writable USB disk with a medium and records its number, size and partitions.
// Nothing is opened here; the facts come from sysfs and from the node's own metadata.
Result<DiskInfo> inspectDevice(const std::string& devicePath, const SystemPaths& paths) {
    constexpr std::string_view kDev = "/dev/";
    if (!devicePath.starts_with(kDev)) {
        return refuse(devicePath, "not a device path of the form /dev/NAME");
    }
    DiskInfo disk;
    disk.name = devicePath.substr(kDev.size());
    disk.path = devicePath;
    // The name is appended to the sysfs class folder below, so it must be a single component that
    // cannot lead out of it: "/dev/sda" gives "sda", while "/dev/mapper/x" is refused.
    if (disk.name.empty() || disk.name == "." || disk.name.find('/') != std::string::npos ||
        disk.name.find("..") != std::string::npos) {
        return refuse(devicePath, "not a device path of the form /dev/NAME");
    }

    const fs::path entry = paths.classBlock / disk.name;
    std::error_code ec;
    // The class entry is a link. Its resolved path is the device's own folder, which holds the
    // partition folders and whose path isUSBAttached examines.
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
    // lstat does not follow links, so a symbolic link in /dev fails the block device test below
    // even when it points to a disk.
    if (::lstat(devicePath.c_str(), &st) != 0) {
        return refuse(devicePath, "no device node: " + errnoText(errno));
    }
    if (!S_ISBLK(st.st_mode)) {
        return refuse(devicePath, "not a block device node");
    }
    // Ties the node to the sysfs entry. Without this, the checks below could describe one device
    // while the node opens another.
    if (st.st_rdev != disk.dev) {
        return refuse(devicePath, "the node is " + devText(st.st_rdev) + " but the kernel's " +
                                      disk.name + " is " + devText(disk.dev));
    }
    if (fs::exists(real / "partition", ec)) {
        return refuse(devicePath, "it is a partition, not a whole disk");
    }
    if (!base::isUSBAttached(real.string())) {
        return refuse(devicePath, "it is not attached over USB");
    }
    // An unreadable attribute compares unequal to "0" as well, so a missing answer counts as
    // read-only.
    if (readAttr(real / "ro") != "0") {
        return refuse(devicePath, "it is read-only");
    }
    auto sectors = readAttr(real / "size").and_then(parseUnsigned);
    // A card reader with an empty slot is a typical disk of size 0.
    if (!sectors || *sectors == 0) {
        return refuse(devicePath, "it has no medium (size 0)");
    }
    // sysfs counts in units of 512 bytes whatever the drive's logical block size: 2048 units are
    // 1048576 bytes.
    disk.sizeBytes = *sectors * 512;

    // The disk goes in first and so has index 0, which checkNotInUse and checkSameDisk rely on.
    // The three vectors must grow together to keep their indexes aligned.
    disk.members.push_back(disk.dev);
    disk.memberNames.push_back(disk.path);
    disk.memberDirs.push_back(real);
    for (const auto& child : fs::directory_iterator(real, ec)) {
        // Partition folders carry a "partition" attribute; other subfolders of the disk, such as
        // "queue" or "holders", do not.
        if (!fs::exists(child.path() / "partition")) {
            continue;
        }
        if (auto partDev = readAttr(child.path() / "dev").and_then(parseDev)) {
            disk.members.push_back(*partDev);
            disk.memberNames.push_back("/dev/" + child.path().filename().string());
            disk.memberDirs.push_back(child.path());
        }
    }
    if (ec) {
        return refuse(devicePath, "cannot list its partitions: " + ec.message());
    }
    return disk;
}

std::vector<std::string> userHomes() {
    std::vector<std::string> homes;
    ::setpwent();
    // getpwent may reuse its storage on the next call, so each path is copied into a string before
    // the loop goes on.
    while (passwd* pw = ::getpwent()) {
        if (pw->pw_dir && pw->pw_dir[0] == '/' && std::string_view(pw->pw_dir) != "/") {
            std::string home = pw->pw_dir;
            // isProtected compares whole strings, and mount points carry no trailing slash, so
            // "/home/x/" has to become "/home/x" to match.
            while (home.size() > 1 && home.back() == '/') {
                home.pop_back();
            }
            homes.push_back(std::move(home));
        }
    }
    ::endpwent();
    return homes;
}

// Returns the mounts of the disk's members in mount table order, which releaseMounts depends on,
// or a refusal if one of them must stay. Nothing is unmounted here.
Result<std::vector<MountEntry>> mountsToRelease(const DiskInfo& disk, const SystemPaths& paths,
                                                const Protected& guard) {
    auto table = readMountinfo(paths.mountinfo);
    if (!table) {
        return refuse(disk.path, "cannot read " + paths.mountinfo.string());
    }
    std::vector<MountEntry> mounts;
    // Filled inside the callbacks, which cannot return from this function themselves; the first
    // refusal is kept and later entries are passed over.
    std::optional<Failure> refusal;
    table->forEach([&](libmnt_fs* fs) {
        if (refusal) {
            return;
        }
        const char* target = mnt_fs_get_target(fs);
        if (target == nullptr) {
            return;
        }
        const dev_t devno = mnt_fs_get_devno(fs);
        auto member = memberOf(disk, devno);
        // Only for refusing: a block file system whose source names a member (btrfs shows an
        // anonymous device number). Never a FUSE, network or pseudo file system: their source
        // is whatever their owner says.
        const char* type = mnt_fs_get_fstype(fs);
        const bool blockFs = type && !std::string_view(type).starts_with("fuse") &&
                             !mnt_fs_is_pseudofs(fs) && !mnt_fs_is_netfs(fs);
        // The device number decides first, and the source path is consulted only when that finds
        // nothing. A mount matched by its source alone may cause a refusal but is never put on the
        // release list; checkNotInUse's exclusive open can still find that partition busy.
        auto named = member    ? member
                     : blockFs ? memberOfPath(disk, mnt_fs_get_srcpath(fs))
                               : std::nullopt;
        if (!named) {
            return;
        }
        const std::string source = disk.memberNames[*named];
        const std::string mountPoint = target;
        if (isProtected(mountPoint, guard.homes)) {
            refusal = refuse(disk.path, source + " is mounted on " + mountPoint +
                                            ": it holds the running system or a user's files")
                          .error();
        } else if (guard.imageDevice && *guard.imageDevice == devno) {
            // The comparison uses the mount's own device number, so it also works for a mount that
            // was tied to the disk only through its source.
            refusal = refuse(disk.path, source + " holds the image being burnt (mounted on " +
                                            mountPoint + ")")
                          .error();
        } else if (member) {
            mounts.push_back({source, mountPoint, mnt_fs_get_id(fs)});
        }
    });
    if (refusal) {
        return std::unexpected(*refusal);
    }
    // Covers an image device that is a member of the disk although no mount entry above led to a
    // refusal.
    if (guard.imageDevice) {
        if (auto member = memberOf(disk, *guard.imageDevice)) {
            return refuse(disk.path, disk.memberNames[*member] + " holds the image being burnt");
        }
    }

    // No swaps file: a kernel without swap support.
    std::error_code ec;
    if (!fs::exists(paths.swaps, ec)) {
        return mounts;
    }
    Table swaps;
    if (!swaps.table || mnt_table_parse_swaps(swaps.table.get(), paths.swaps.c_str()) != 0) {
        return refuse(disk.path, "cannot read " + paths.swaps.string());
    }
    swaps.forEach([&](libmnt_fs* fs) {
        const char* source = mnt_fs_get_source(fs);
        struct stat st {};
        if (refusal || source == nullptr || ::stat(source, &st) != 0) {
            return;
        }
        // A swap partition of the disk, or a swap file on one of its file systems.
        auto member = S_ISBLK(st.st_mode) ? memberOf(disk, st.st_rdev) : memberOf(disk, st.st_dev);
        if (member) {
            refusal = refuse(disk.path, disk.memberNames[*member] +
                                            " is in use as swap: it holds the running system")
                          .error();
        }
    });
    if (refusal) {
        return std::unexpected(*refusal);
    }
    return mounts;
}

// Looks for users of the disk that unmounting would not remove. Expects the list from
// mountsToRelease while those mounts are still in place; with an empty list it probes all members.
Result<> checkNotInUse(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths) {
    std::error_code ec;
    for (std::size_t i = 0; i < disk.members.size(); ++i) {
        // A folder that cannot be opened yields an empty range, so the body runs only if there is
        // a holder, and the first one is enough to refuse.
        for (const auto& holder : fs::directory_iterator(disk.memberDirs[i] / "holders", ec)) {
            return refuse(disk.path, disk.memberNames[i] + " is held by " +
                                         holder.path().filename().string() +
                                         " (an open encrypted, LVM or RAID volume)");
        }
    }

    // Loop devices are not holders: find those backed by a member or by a file on one.
    for (const auto& entry : fs::directory_iterator(paths.sysBlock, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("loop")) {
            continue;
        }
        std::optional<std::size_t> member;
        // The attribute exists only while the loop device is bound to something, so idle loop
        // devices are passed over here.
        if (auto backing = readAttr(entry.path() / "loop/backing_file")) {
            struct stat st {};
            if (::stat(backing->c_str(), &st) == 0) {
                member =
                    S_ISBLK(st.st_mode) ? memberOf(disk, st.st_rdev) : memberOf(disk, st.st_dev);
            }
            // The path may no longer lead to the backing file, for instance after it was deleted.
            // The kernel still knows which device holds the file, so it is asked when the path
            // gave no member.
            Fd loop(::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            loop_info64 info{};
            if (!member && loop && ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) == 0) {
                member = memberOf(disk, static_cast<dev_t>(info.lo_device));
            }
        }
        if (member) {
            return refuse(disk.path, "/dev/" + name + " is backed by " + disk.memberNames[*member] +
                                         " (a loop device in use)");
        }
    }

    // Whatever else holds a member exclusively (a file system, another writer). A mounted
    // member is held by its mount until it is released, and so is the disk with it.
    auto mounted = [&](std::size_t i) {
        return std::any_of(mounts.begin(), mounts.end(),
                           [&](const MountEntry& m) { return m.source == disk.memberNames[i]; });
    };
    bool anyMounted = !mounts.empty();
    // Runs from the last partition down to the disk, because a held partition makes the disk busy
    // too and the message should name the partition. With members sda, sda1 and sda2 and sda1
    // mounted, only sda2 is probed: sda1 is skipped as mounted and sda because of that mount.
    for (std::size_t i = disk.members.size(); i-- > 0;) {
        if (mounted(i) || (i == 0 && anyMounted)) {
            continue;
        }
        Fd probe(::open(disk.memberNames[i].c_str(),
                        O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        // Only EBUSY means another holder. Other open errors are passed over here; openDevice
        // reports those it meets on the disk itself.
        if (!probe && errno == EBUSY) {
            return refuse(disk.path, i == 0
                                         ? "it is in use (mounted or held by another program)"
                                         : disk.memberNames[i] +
                                               " is in use (mounted or held by another program)");
        }
    }
    return {};
}

Result<> releaseMounts(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths) {
    // Backwards, so that a mount made inside or on top of an earlier one goes first: "/mnt/a/b"
    // before "/mnt/a". The first failure ends the loop, and mounts already released stay released.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        auto cannot = [&](const std::string& why) {
            return refuse(disk.path,
                          "cannot unmount " + it->source + " from " + it->mountPoint + ": " + why);
        };
        // The handle pins the mount point's folder, not the mount (a handle on the mount itself
        // would keep it busy); the last step is taken without following a link.
        const fs::path mountPoint(it->mountPoint);
        const std::string folder = mountPoint.parent_path().string();
        const std::string last = mountPoint.filename().string();
        // "/media/x/STICK" splits into the folder "/media/x" and the last step "STICK"; a path
        // without a usable last step has no name to unmount within its folder.
        if (last.empty() || last == "." || last == "..") {
            return cannot("it is not a folder that can be unmounted");
        }
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        // With these flags a link anywhere in the folder's path fails with ELOOP, which gets its
        // own message below.
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        Fd pinned(
            static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how)));
        if (!pinned && errno == ENOENT) {
            continue;  // gone already
        }
        if (!pinned) {
            return cannot(errno == ELOOP ? "its path now leads through a symbolic link"
                                         : errnoText(errno));
        }
        struct statx stx {};
        if (::statx(pinned.get(), last.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 &&
            errno == ENOENT) {
            continue;
        }
        // If mount 57 was listed and the path now reports 30, the table is searched for 57: absent
        // means already unmounted, present means it is covered by something else. An id the kernel
        // did not report is handled like a mismatch.
        if (!(stx.stx_mask & STATX_MNT_ID) ||
            stx.stx_mnt_id != static_cast<std::uint64_t>(it->id)) {
            // Either it is gone and its parent shows through, or something else now lies there.
            bool present = false;
            if (auto table = readMountinfo(paths.mountinfo)) {
                table->forEach([&](libmnt_fs* fs) { present |= mnt_fs_get_id(fs) == it->id; });
            }
            if (!present) {
                continue;
            }
            return cannot("another mount now lies there");
        }
        // The path starts from the pinned folder, so renaming a folder above it after the check
        // cannot redirect the unmount.
        std::string handle = "/proc/self/fd/" + std::to_string(pinned.get()) + "/" + last;
        // EINVAL says that the name is no mount point any more, which is the wanted state. Without
        // a force or lazy flag, a file system with open files fails as busy and ends in a refusal.
        if (::umount2(handle.c_str(), UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
            return cannot(errnoText(errno));
        }
    }
    return {};
}

// O_EXCL without O_CREAT claims a block device and fails with EBUSY while a file system or another
// exclusive opener holds it. O_DIRECT ties transfers to the logical block size, which is why that
// size is returned with the descriptor.
Result<DeviceTarget> openDevice(const DiskInfo& disk) {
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
    // Asks the open descriptor rather than the path, so a node replaced since inspectDevice is
    // caught.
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
    // A power of two has a single bit set: 4096 & 4095 is 0, while 520 & 519 is 512, so 520 is
    // turned down.
    if (::ioctl(fd.get(), BLKSSZGET, &blockSize) != 0 || blockSize < 512 ||
        (blockSize & (blockSize - 1)) != 0) {
        return refuse(disk.path, "cannot read its logical block size");
    }
    return DeviceTarget{std::move(fd), bytes, static_cast<std::uint32_t>(blockSize), disk.path};
}

// Returns an empty string when there is nothing to tell and otherwise a warning. The result is
// text and not a Failure, so the caller decides what becomes of it.
std::string rereadPartitions(const DeviceTarget& device) {
    // EINVAL is the kernel's answer for a device that takes no partitions, so there is nothing to
    // read again.
    if (::ioctl(device.fd.get(), BLKRRPART) == 0 || errno == EINVAL) {
        return {};
    }
    return "warning: the kernel could not re-read the partition table of " + device.path + ": " +
           errnoText(errno) + " (unplug and replug the drive to see it)";
}

}  // namespace helper

namespace helper {

Result<> checkSameDisk(const DiskInfo& disk, const DeviceTarget& target) {
    auto changed = [&] {
        // Uses formatError rather than the refusedTarget of refuse(), since by this point
        // formatting has already begun.
        return fail(ExitCode::formatError,
                    "cannot format " + disk.path + ": the drive changed while it was formatted");
    };
    auto dev = readAttr(disk.memberDirs[0] / "dev").and_then(parseDev);
    auto sectors = readAttr(disk.memberDirs[0] / "size").and_then(parseUnsigned);
    struct stat st {};
    std::uint64_t bytes = 0;
    // Both views must still agree with DiskInfo: the sysfs folder, which disappears when the drive
    // is unplugged, and the descriptor. The tests run left to right, so dev and sectors are known
    // to hold a value before they are read.
    if (!dev || *dev != disk.dev || !sectors || *sectors * 512 != disk.sizeBytes ||
        ::fstat(target.fd.get(), &st) != 0 || st.st_rdev != disk.dev ||
        ::ioctl(target.fd.get(), BLKGETSIZE64, &bytes) != 0 || bytes != disk.sizeBytes) {
        return changed();
    }
    return {};
}

}  // namespace helper
