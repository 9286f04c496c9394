// Drive discovery: the USB-attached whole disks that the page may offer, read from sysfs, with
// what they hold (partitions, file systems, mounts) from one lsblk run each.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

/// One thing a drive holds: a partition, or a file system written over the whole drive (no
/// partition table, as a freshly formatted stick or a disc image has). Its page key is
/// "partitions"; every key always present.
struct PartitionRecord {
    /// Kernel name, e.g. "sdb1"; the drive's own for a file system over the whole drive.
    std::string name;
    std::string label;   ///< the file system's LABEL; "" when it has none
    std::string format;  ///< the file system's type (FSTYPE: "vfat", "ext4", ...); "" when unknown
    std::string size;    ///< capacityText of its size, e.g. "0.5 GB"
    /// Space used, in the same words, when the system knows it (mounted); else "".
    std::string used;
    /// Where it, or a volume opened on it (LUKS, LVM), is mounted now; "" when it is not,
    /// "[SWAP]" for swap in use.
    std::string mountpoint;
    /// lsblk's PARTTYPE: a lower-case GPT type GUID, or an MBR type such as "0x7"; "" for a file
    /// system over the whole drive.
    std::string partType;
    /// For a mounted file system with an os-release file (etc/os-release, else
    /// usr/lib/os-release): its PRETTY_NAME, else NAME, else "Linux"; "" when it has none.
    std::string osRelease;
    /// A mounted NTFS file system holding a "Windows/System32" folder.
    bool windows = false;
};

/// One USB-attached whole disk, as the page shows it. The one C++ definition of the record that
/// the page receives as JSON (every key always present).
struct DriveRecord {
    std::string blockDevice;   ///< kernel name, e.g. "sdb"
    std::string devicePath;    ///< "/dev/" + blockDevice
    std::string manufacturer;  ///< USB device's "manufacturer", trimmed
    std::string product;       ///< USB device's "product", trimmed
    std::string vendor;        ///< USB device's "idVendor", trimmed
    std::string capacity;      ///< decimal gigabytes with one decimal, e.g. "15.4 GB"
    /// lsblk's FSTYPE of the drive and of each volume below it in its tree order, one a line
    /// ("" for none), trimmed: "vfat" for a stick with one FAT32 partition.
    std::string format;
    /// Its size in bytes, as sysfs gives it (capacity is its text); 0 when unreadable.
    std::int64_t sizeBytes = 0;
    /// True when lsblk reported what the drive holds: then no partitions means an empty drive.
    /// False when lsblk failed or printed no device list: what it holds is unknown.
    bool contentsKnown = false;
    /// A file system over the whole drive first, then the partitions in lsblk's order.
    std::vector<PartitionRecord> partitions;
};

void to_json(nlohmann::json& j, const PartitionRecord& r);
void to_json(nlohmann::json& j, const DriveRecord& r);

/// "<gigabytes> GB" for a byte count: bytes / 10^9 rounded to one decimal, always with a point
/// ("15.4 GB"), whatever the process locale. The one formatter of every size the page shows.
std::string gigabytesText(std::int64_t bytes);

/// Bytes for a sysfs "size" text (512-byte sectors, a base-10 unsigned integer filling the whole
/// text); 0 for anything else, or a byte count beyond a signed 64-bit integer.
std::int64_t sectorTextBytes(std::string_view sizeText);

/// gigabytesText of a sysfs "size" text (see sectorTextBytes).
std::string capacityText(std::string_view sizeText);

/// What one lsblk run says a drive holds.
struct DriveContents {
    std::string format;  ///< DriveRecord::format
    std::vector<PartitionRecord> partitions;
};

/// The contents in `output` of `lsblk --json --bytes --output=...` for one device (lsblkQuery's
/// columns). Sizes may be numbers or decimal texts (util-linux before 2.37 printed texts). A
/// partition's mount is its own or, failing that, the first of a volume opened on it; the
/// whole-drive entry comes only from a file-system type on the drive itself. osRelease and
/// windows are left unset: they need the file systems (see scanDrives). Fails with "lsblk
/// printed no device list" when the output is not such JSON.
std::expected<DriveContents, std::string> parseLsblkJson(std::string_view output);

/// One lsblk query: what it said the drive holds when its output could be read, and how the run
/// went (the start error's, the exit's or the output's text).
struct LsblkQuery {
    std::optional<DriveContents> contents;
    std::expected<void, std::string> outcome;
};

/// Runs `lsblk --json --bytes --output=NAME,TYPE,FSTYPE,LABEL,SIZE,FSUSED,MOUNTPOINT,PARTTYPE
/// <devicePath>` (found through PATH, error output discarded) once. Contents are kept whenever
/// the output parses, also from a failed run. Writes nothing itself.
LsblkQuery lsblkQuery(const std::string& devicePath);

/// What one scan found.
struct DriveScan {
    /// In ascending byte order of the kernel names; absent when no drive qualifies.
    std::optional<std::vector<DriveRecord>> drives;
    /// Why lsblk failed (or printed what could not be read), once for each drive it failed for,
    /// in the order of the drives.
    std::vector<std::string> formatFailures;
};

/// The USB-attached whole disks below `blockClassDir` ("/sys/class/block", or a fixture): each
/// entry whose resolved path passes base::isUSBAttached and that has no "partition" attribute,
/// with its identity from base::findUSBInfo's directory, one lsblk query, then its "size".
/// Each mounted file system is looked into, with this process's rights and never following a
/// link out of it, for an os-release file and (NTFS) a Windows folder. Entries whose links do
/// not resolve are skipped; unreadable attributes leave their field empty (capacity "0.0 GB").
/// Fails only when the directory itself cannot be read, with "open <dir>: <reason>" or
/// "readdir <dir>: <reason>".
std::expected<DriveScan, std::string> scanDrives(const std::string& blockClassDir);

/// A drive as a job sees it when it starts and when it ends.
struct DriveIdentity {
    bool present = false;  ///< its entry in the block-class directory resolves
    /// What people know it by: "SanDisk Cruzer Blade (/dev/sdb)" from its USB device's
    /// manufacturer and product; the device path alone when they say nothing.
    std::string name;
    /// The kernel's sequence number of the disk ("diskseq"), new for every disk that appears,
    /// also under a name used before; "" when not told.
    std::string diskseq;
};

/// The identity of the whole disk `devicePath` ("/dev/<name>") below `blockClassDir`.
DriveIdentity identifyDrive(const std::string& blockClassDir, const std::string& devicePath);

/// True when `now` is no longer the disk that `before` was: it is gone, or another disk came
/// under its name. False when `before` was not present itself.
bool driveReplaced(const DriveIdentity& before, const DriveIdentity& now);

/// Entry names of `path` in byte order, or "open <path>: <reason>" / "readdir <path>: <reason>".
std::expected<std::vector<std::string>, std::string> readDirNames(const std::string& path);
