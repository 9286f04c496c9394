// Whether anything but the disk's own mounts uses the disk.
#pragma once

#include <vector>

#include "helper/failure.h"
#include "helper/target/disk.h"
#include "helper/target/mounts.h"

namespace helper {

/// Refuses a disk that something other than `mounts` uses: a member with holders (an open LUKS,
/// LVM or RAID volume), a loop device backed by a member or by a file on one, or a member that
/// cannot be opened exclusively (the disk itself only when none of its members is mounted).
/// Nothing is changed, so a refused job leaves the system as it was.
Result<> checkNotInUse(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths);

}  // namespace helper
