// Drive discovery: the USB-attached whole disks that the page may offer, read from sysfs, with
// their file-system type from lsblk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

/// One USB-attached whole disk, as the page's drop-down shows it. The one C++ definition of the
/// record that the page receives as JSON (every key always present, every value text).
struct DriveRecord {
    std::string blockDevice;   ///< kernel name, e.g. "sdb"
    std::string devicePath;    ///< "/dev/" + blockDevice
    std::string manufacturer;  ///< USB device's "manufacturer", trimmed
    std::string product;       ///< USB device's "product", trimmed
    std::string vendor;        ///< USB device's "idVendor", trimmed
    std::string capacity;      ///< decimal gigabytes with one decimal, e.g. "15.4 GB"
    std::string format;        ///< lsblk's FSTYPE output, trimmed
};

void to_json(nlohmann::json& j, const DriveRecord& r);

/// "<gigabytes> GB" for a sysfs "size" text (512-byte sectors, a base-10 unsigned integer
/// filling the whole text whose byte count fits in 64 bits, else 0): sectors * 512 / 10^9
/// rounded to one decimal, always with a point ("15.4 GB"), whatever the process locale
/// (base::sizeText in GB).
std::string capacityText(std::string_view sizeText);

/// One lsblk query: its trimmed standard output (whatever was captured, also when it failed) and
/// how the run went (the start error's or the exit's text).
struct FormatQuery {
    std::string format;
    std::expected<void, std::string> outcome;
};

/// Runs `lsblk -f -o FSTYPE <devicePath> --noheadings` (found through PATH, error output
/// discarded) once. Writes nothing itself.
FormatQuery lsblkFormat(const std::string& devicePath);

/// What one scan found.
struct DriveScan {
    /// In ascending byte order of the kernel names; absent when no drive qualifies.
    std::optional<std::vector<DriveRecord>> drives;
    /// Why lsblk failed, once for each drive it failed for, in the order of the drives.
    std::vector<std::string> formatFailures;
};

/// The USB-attached whole disks below `blockClassDir` ("/sys/class/block", or a fixture): each
/// entry whose resolved path passes base::isUSBAttached and that has no "partition" attribute,
/// with its identity from base::findUSBInfo's directory, one lsblk query, then its "size".
/// Entries whose links do not resolve are skipped; unreadable attributes leave their field
/// empty (capacity "0.0 GB"). Fails only when the directory itself cannot be read, with
/// "open <dir>: <reason>" or "readdir <dir>: <reason>".
std::expected<DriveScan, std::string> scanDrives(const std::string& blockClassDir);

/// Entry names of `path` in byte order, or "open <path>: <reason>" / "readdir <path>: <reason>".
std::expected<std::vector<std::string>, std::string> readDirNames(const std::string& path);
