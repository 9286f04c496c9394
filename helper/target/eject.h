// Detaching the written disk as the desktop's Power Off does: its SCSI device deleted (the
// kernel syncs its cache and lets go of it), then its own USB device removed (deconfigured, its
// port disabled until the stick is unplugged).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "helper/target/disk.h"

namespace helper {

/// What ejecting the disk acts on, found before anything is done.
struct EjectPlan {
    std::filesystem::path scsiDevice;  ///< e.g. .../host0/target0:0:0/0:0:0:0, holding "delete"
    /// The USB device to remove (e.g. .../usb2/2-1); nothing when other disks sit under it too
    /// (a card reader's other slots): those are left alone, and only this disk is detached.
    std::optional<std::filesystem::path> usbDevice;
};

/// The plan for `disk` (its sysfs folder resolved by the checks), or why it cannot be ejected.
/// Its "device" must lead to a SCSI device above the disk's folder whose "block" folder holds
/// this disk (same "dev") and that has a "delete" attribute; the nearest USB device above that
/// (idVendor) must not be a hub (bDeviceClass 09). Every other block device in `sysBlock` is
/// resolved: one under that USB device is a sibling, and the USB device is then kept.
std::expected<EjectPlan, std::string> ejectPlan(const DiskInfo& disk,
                                                const std::filesystem::path& sysBlock);

/// Flushes the disk, closes `target`, and carries out ejectPlan(): "1" into the SCSI device's
/// "delete", then into the USB device's "remove". Only attributes on the real sysfs are
/// written (a test's fixture never is). The reason on failure, e.g. "/dev/loop3 has no SCSI
/// device to detach"; a disk that cannot be ejected is left as it is.
std::expected<void, std::string> ejectDisk(const DiskInfo& disk, DeviceTarget& target,
                                           const SystemPaths& paths);

}  // namespace helper
