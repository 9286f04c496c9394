// App: the one back-end object whose operations the page calls.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

/// One USB-attached whole disk, as the page's drop-down shows it.
struct DriveRecord {
    std::string blockDevice;   ///< kernel name, e.g. "sdb"
    std::string devicePath;    ///< "/dev/" + blockDevice
    std::string manufacturer;  ///< USB device's "manufacturer", trimmed
    std::string product;       ///< USB device's "product", trimmed
    std::string vendor;        ///< USB device's "idVendor", trimmed
    std::string capacity;      ///< "%.1f GB", decimal gigabytes
    std::string format;        ///< lsblk's FSTYPE output, trimmed
};

void to_json(nlohmann::json& j, const DriveRecord& r);

class App {
  public:
    /// Set once by startup(); empty before.
    shell::ShellContext ctx;

    /// Start-up hook: stores the context. Not reachable from the page.
    void startup(shell::ShellContext context);

    /// "Hello <name>, It's show time!"
    std::string Greet(std::string name);

    /// Entry names of `path` in byte order, or the file system's error text for that path.
    std::expected<std::vector<std::string>, std::string> ListDir(std::string path);

    /// Native open-file dialog filtered to *.iso; "" when cancelled.
    std::expected<std::string, std::string> OpenFileDialog();

    /// USB-attached whole disks; absent (null to the page) when none qualifies.
    std::expected<std::optional<std::vector<DriveRecord>>, std::string> ListUSB();

    /// Writes the image through the privileged helper, relaying "burn:progress" events.
    std::expected<void, std::string> BurnISO(std::string imagePath, std::string devicePath,
                                             bool reformat);

    /// Reformats the drive to FAT32 through the privileged helper.
    std::expected<void, std::string> FormatUSB(std::string devicePath);
};

/// ListUSB over an arbitrary block-class directory (tests pass a fixture tree).
std::expected<std::optional<std::vector<DriveRecord>>, std::string> listUSBUnder(
    const std::string& blockClassDir);

/// The file-system types that `lsblk -f -o FSTYPE <devicePath> --noheadings` prints, trimmed.
/// When lsblk cannot start or fails, writes "unable to obtain format of drive: <why>" to standard
/// output and returns whatever it printed. One run per call (the benchmark's baseline).
std::string lsblkFormat(const std::string& devicePath);
