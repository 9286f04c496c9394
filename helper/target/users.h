// Who else uses the disk's file systems: found before the first unmount, so that a refused job
// leaves every mount where it was.
#pragma once

#include <filesystem>
#include <vector>

#include "helper/failure.h"
#include "helper/target/disk.h"
#include "helper/target/mounts.h"

namespace helper {

/// Refuses a disk whose file systems something would still use once its mounts here (`mounts`)
/// are released:
/// - a mount of one of its members in another mount namespace that does not go with ours (a
///   private copy, as `unshare -m` makes; a copy sitting on a peer or slave of the shared mount
///   ours sits on receives our unmount, as the copies in services' namespaces do, and goes);
/// - a process whose working folder or root folder lies on a member, or that has a file there
///   open (its descriptor's mount, from fdinfo) or mapped in memory (its maps).
/// The refusal names the partition, its mount point and the program (comm and pid). Every
/// process's /proc entries are read under `proc`; none of their files is opened or followed
/// (a stalled network file system never holds the check up). Nothing is changed.
Result<> checkNoUsers(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                      const std::filesystem::path& proc = "/proc");

/// For a disk that is only read: refuses it when one of its members is mounted read-write in any
/// mount namespace (its bytes could change while they are read), naming the mount and, for
/// another namespace, a program in it. A read-only mount is fine. Nothing is changed.
Result<> checkNoWritableMounts(const DiskInfo& disk, const SystemPaths& paths);

}  // namespace helper
