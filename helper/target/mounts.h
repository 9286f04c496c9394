// The disk's mounts: which may be released and which refuse the disk, and unmounting them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/target/disk.h"

namespace helper {

/// A mount of one of the disk's members that has to go before the disk is written.
struct MountEntry {
    std::string source;      ///< the member's device path, for messages
    std::string mountPoint;  ///< unescaped
    int id = 0;              ///< the mount id of mountinfo (and statx STATX_MNT_ID)
    /// The "shared:N" peer group of the mount it sits on (0: not shared). Unmounting it reaches
    /// the copies that sit on that group's peers and slaves, in other namespaces too.
    int parentPeerGroup = 0;
};

/// A mount of one of the disk's members as a mount table (of any mount namespace) shows it.
struct MemberMount {
    std::size_t member = 0;  ///< index into the disk's members
    std::string mountPoint;  ///< unescaped, as that namespace sees it
    int id = 0;              ///< the mount id (unique across namespaces)
    /// The mount it sits on: its "shared:N" and "master:N" groups (0: none). When either is the
    /// parent peer group of a mount released here, unmounting that one removes this copy too.
    int parentPeerGroup = 0;
    int parentMasterGroup = 0;
    /// Its file system may be written: the superblock is not read-only (a read-only bind of a
    /// file system mounted read-write elsewhere still counts as writable).
    bool writable = true;
};

/// Every mount of the disk's members, by device number, in the mountinfo file at `path`
/// (e.g. /proc/PID/mountinfo for another process's namespace); nothing when it cannot be read.
std::optional<std::vector<MemberMount>> memberMounts(const DiskInfo& disk,
                                                     const std::filesystem::path& path);

/// The home directories of the password database's users.
std::vector<std::string> userHomes();

/// What a disk must not hold besides the running system's own places.
struct Protected {
    std::vector<std::string> homes = userHomes();  ///< each user's home itself
    std::optional<dev_t> imageDevice;              ///< st_dev of the image being burnt
};

/// The mounts of the disk and its partitions in mount order. A mount belongs to the disk by its
/// device number alone; the source text of a mount (free text for FUSE and other pseudo file
/// systems) never makes it one to unmount. Refuses the disk if one of its partitions is mounted
/// on "/" or at or below /boot, /efi, /usr, /var, /etc, /opt, /srv or /root, on /home or a
/// user's home directory itself, holds the image, or is an active swap area. For these
/// refusals a block file system's mount whose source names a member counts too (btrfs shows an
/// anonymous device number); a FUSE, network or pseudo file system's source never does.
Result<std::vector<MountEntry>> mountsToRelease(const DiskInfo& disk, const SystemPaths& paths,
                                                const Protected& guard = {});

/// Unmounts them, most recent first, each through a pinned handle: the mount point's folder is
/// opened without following any symbolic link (openat2 RESOLVE_NO_SYMLINKS, O_PATH), what lies
/// at the last step must carry the mount id read before (statx STATX_MNT_ID), and it is
/// unmounted as /proc/self/fd/N/LAST without following a link, so a path swapped meanwhile can
/// never unmount anything else. Stops at the first one that cannot be, naming it.
Result<> releaseMounts(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths);

}  // namespace helper
