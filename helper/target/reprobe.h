// Telling the system what a changed disk holds now. udev keeps what it last read of a disk (its
// file-system type, label, partitions) in its database, where lsblk, the desktop and the
// application read it; it reads the disk again on a "change" event. Writing to a disk makes one
// only through udev's inotify watch, which is not there on every disk (udev sets it only on
// devices it has handled, and a restarted udevd may fail to). So after a job the helper asks for
// the event itself, as desktop disk tools do. Also the one writer of kernel attributes (sysfs).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "helper/target/disk.h"

namespace helper {

/// Opens the kernel attribute `attribute` for writing; refuses a file that is not on sysfs (a
/// test's fixture, or anything mounted over /sys), and never follows a link at the last step.
std::expected<base::Fd, std::string> openAttribute(const std::filesystem::path& attribute);

/// openAttribute(), then writes `value` into it. The reason on failure.
std::expected<void, std::string> writeAttribute(const std::filesystem::path& attribute,
                                                std::string_view value);

/// After a job that changed the disk (its table already re-read): opens the disk's own uevent
/// attribute, `paths.devBlock`/MAJ:MIN/uevent, while `target` still holds the disk, closes
/// `target` (the helper's last descriptor of the disk), writes "change" into it, and waits until
/// udev has handled the event (the disk's database entry written anew, udev's queue empty), two
/// seconds at most; not at all where udev does not run. Starts no program. Does
/// nothing when `target` was closed already (an eject detached the disk). A warning text when
/// the event could not be asked for, empty otherwise (a slow udev is not one: its database
/// follows a moment later).
std::string reprobeDisk(const DiskInfo& disk, DeviceTarget& target, const SystemPaths& paths);

}  // namespace helper
