#include "app/drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/subprocess.h"
#include "base/sysfs.h"
#include "base/text.h"

void to_json(nlohmann::json& j, const DriveRecord& r) {
    j = nlohmann::json{{"blockDevice", r.blockDevice},
                       {"devicePath", r.devicePath},
                       {"manufacturer", r.manufacturer},
                       {"product", r.product},
                       {"vendor", r.vendor},
                       {"capacity", r.capacity},
                       {"format", r.format}};
}

std::expected<std::vector<std::string>, std::string> readDirNames(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return std::unexpected("open " + path + ": " + base::errnoText(ec.value()));
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return std::unexpected("readdir " + path + ": " + base::errnoText(ec.value()));
    }
    std::ranges::sort(names);  // std::string compares bytes
    return names;
}

std::string capacityText(std::string_view sizeText) {
    std::string_view digits = sizeText;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t sectors = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sectors);
    if (ec != std::errc{} || end != digits.data() + digits.size() || sectors > UINT64_MAX / 512) {
        sectors = 0;
    }
    return base::sizeText(sectors * 512, base::SizeUnit::GB);
}

FormatQuery lsblkFormat(const std::string& devicePath) {
    auto run = base::runCollecting({"lsblk", "-f", "-o", "FSTYPE", devicePath, "--noheadings"});
    if (!run) {
        return {"", std::unexpected(std::move(run.error().text))};
    }
    return {base::trim(run->output), std::move(run->outcome)};
}

std::expected<DriveScan, std::string> scanDrives(const std::string& blockClassDir) {
    auto names = readDirNames(blockClassDir);
    if (!names) {
        return std::unexpected(names.error());
    }
    DriveScan scan;
    for (const auto& name : *names) {
        const std::string entry = blockClassDir + "/" + name;
        // A drive unplugged halfway through leaves links that no longer resolve and attributes
        // that no longer read: it is skipped or listed with what could be read.
        char* resolved = ::realpath(entry.c_str(), nullptr);
        if (!resolved) {
            continue;
        }
        const std::string real = resolved;
        std::free(resolved);
        struct stat st;
        if (!base::isUSBAttached(real) || ::stat((entry + "/partition").c_str(), &st) == 0) {
            continue;
        }

        DriveRecord drive;
        drive.blockDevice = name;
        drive.devicePath = "/dev/" + name;
        if (const auto usb = base::findUSBInfo(real)) {
            drive.manufacturer = base::readFile(*usb + "/manufacturer").value_or("");
            drive.product = base::readFile(*usb + "/product").value_or("");
            drive.vendor = base::readFile(*usb + "/idVendor").value_or("");
        }
        auto query = lsblkFormat(drive.devicePath);
        drive.format = std::move(query.format);
        if (!query.outcome) {
            scan.formatFailures.push_back(std::move(query.outcome.error()));
        }
        // Read after lsblk, as the record is built: a drive gone meanwhile shows 0.0 GB.
        drive.capacity = capacityText(base::readFile(entry + "/size").value_or(""));
        if (!scan.drives) {
            scan.drives.emplace();
        }
        scan.drives->push_back(std::move(drive));
    }
    return scan;
}
