// Reading the kernel's sysfs: attributes, and where a block device sits on the USB tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

/// The whole file at `path` (a sysfs attribute, say) with surrounding white space trimmed (see
/// trim). Nothing when it cannot be opened or read (missing, a directory, a device that went
/// away); an empty file is an empty text.
std::optional<std::string> readFile(const std::string& path);

/// THE rule for "attached over USB", used by both the drive list and the root helper's check:
/// a block device is USB-attached when its sysfs path, with every symbolic link resolved
/// (e.g. realpath("/sys/class/block/sdb")), contains "/usb" anywhere. Devices on a USB host
/// controller sit below ".../usbN/N-M/..."; SATA, NVMe, loop and other devices do not.
/// `resolvedPath` must already be resolved: the class link itself never contains "/usb".
bool isUSBAttached(std::string_view resolvedPath);

/// The sysfs directory of the USB device that a block device hangs below: the nearest
/// directory, starting with `path` itself and walking up lexically (dropping one element at a
/// time), that holds an "idVendor" entry. Nothing when the walk reaches "/" (or, for a relative
/// path, runs out of elements) without finding one. `path` is normally a resolved block-device
/// path accepted by isUSBAttached.
std::optional<std::string> findUSBInfo(const std::string& path);

}  // namespace base
