#include "app/drives.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/fd.h"
#include "base/subprocess.h"
#include "base/sysfs.h"
#include "base/text.h"

using nlohmann::json;

void to_json(json& j, const PartitionRecord& r) {
    j = json{{"name", r.name},         {"label", r.label},         {"format", r.format},
             {"size", r.size},         {"used", r.used},           {"mountpoint", r.mountpoint},
             {"partType", r.partType}, {"osRelease", r.osRelease}, {"windows", r.windows}};
}

void to_json(json& j, const DriveRecord& r) {
    j = json{{"blockDevice", r.blockDevice},
             {"devicePath", r.devicePath},
             {"manufacturer", r.manufacturer},
             {"product", r.product},
             {"vendor", r.vendor},
             {"capacity", r.capacity},
             {"format", r.format},
             {"sizeBytes", r.sizeBytes},
             {"contentsKnown", r.contentsKnown},
             {"partitions", r.partitions}};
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

std::string gigabytesText(std::int64_t bytes) {
    return base::sizeText(bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0, base::SizeUnit::GB);
}

std::int64_t sectorTextBytes(std::string_view sizeText) {
    std::string_view digits = sizeText;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t sectors = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sectors);
    if (ec != std::errc{} || end != digits.data() + digits.size() ||
        sectors > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 512) {
        return 0;
    }
    return static_cast<std::int64_t>(sectors * 512);
}

std::string capacityText(std::string_view sizeText) {
    return gigabytesText(sectorTextBytes(sizeText));
}

namespace {

// The columns asked of lsblk, in the words parseLsblkJson reads.
constexpr const char* kLsblkColumns =
    "--output=NAME,TYPE,FSTYPE,LABEL,SIZE,FSUSED,MOUNTPOINT,PARTTYPE";

/// The text at `key`; "" for null, a missing key or anything but a string.
std::string textAt(const json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : "";
}

/// A byte count at `key`: a non-negative number, or a text of decimal digits alone.
std::optional<std::int64_t> bytesAt(const json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end()) {
        return std::nullopt;
    }
    if (it->is_number_integer()) {
        // An unsigned count beyond int64 reads back negative: refused with the rest.
        const auto n = it->get<std::int64_t>();
        return n >= 0 ? std::optional(n) : std::nullopt;
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    const auto& text = it->get_ref<const std::string&>();
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || n < 0) {
        return std::nullopt;
    }
    return n;
}

const json* childrenOf(const json& node) {
    auto it = node.find("children");
    return it != node.end() && it->is_array() ? &*it : nullptr;
}

/// `node` when it is mounted, else the first mounted volume opened on it (pre-order, never
/// descending into partitions, which are listed apart); nullptr when none is.
const json* mountedVolume(const json& node) {
    if (!textAt(node, "mountpoint").empty()) {
        return &node;
    }
    if (const json* children = childrenOf(node)) {
        for (const auto& child : *children) {
            if (!child.is_object() || textAt(child, "type") == "part") {
                continue;
            }
            if (const json* mounted = mountedVolume(child)) {
                return mounted;
            }
        }
    }
    return nullptr;
}

PartitionRecord partitionOf(const json& node, bool wholeDrive) {
    PartitionRecord p;
    p.name = textAt(node, "name");
    p.label = textAt(node, "label");
    p.format = textAt(node, "fstype");
    p.size = gigabytesText(bytesAt(node, "size").value_or(0));
    p.partType = wholeDrive ? "" : textAt(node, "parttype");
    const json* mounted =
        wholeDrive ? (textAt(node, "mountpoint").empty() ? nullptr : &node) : mountedVolume(node);
    if (mounted) {
        p.mountpoint = textAt(*mounted, "mountpoint");
        if (auto used = bytesAt(*mounted, "fsused")) {
            p.used = gigabytesText(*used);
        }
    }
    return p;
}

/// Each node's FSTYPE in pre-order, one a line ("" for none): lsblk's own tree order.
void collectFormats(const json& node, std::string& out) {
    out += textAt(node, "fstype");
    out += '\n';
    if (const json* children = childrenOf(node)) {
        for (const auto& child : *children) {
            if (child.is_object()) {
                collectFormats(child, out);
            }
        }
    }
}

/// An openat2 below `root` that resolves every path, link targets included, as if `root` were
/// "/": a link on the drive never leads out of it. -1 on failure.
base::Fd openInside(int root, const char* path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return base::Fd(static_cast<int>(::syscall(SYS_openat2, root, path, &how, sizeof how)));
}

/// The value of `key` in os-release text: unquoted, with the shell escapes it allows undone.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") {
            continue;
        }
        std::string_view raw = line.substr(key.size() + 1);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\r' || raw.back() == '\t')) {
            raw.remove_suffix(1);
        }
        std::string value;
        if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
            raw.back() == raw.front()) {
            const char quote = raw.front();
            raw = raw.substr(1, raw.size() - 2);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
                    ++i;
                }
                value += raw[i];
            }
        } else {
            value = raw;
        }
        return base::trim(value);
    }
    return std::nullopt;
}

/// The system's name in the os-release file of the file system mounted at `root`; "" when it
/// has none (or it cannot be read with this process's rights).
std::string osReleaseName(int root) {
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        // O_NONBLOCK: a FIFO put there must not hang the listing.
        base::Fd fd = openInside(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        std::string text(64 * 1024, '\0');  // far more than any os-release holds
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        for (const char* key : {"PRETTY_NAME", "NAME"}) {
            if (auto value = osReleaseValue(text, key); value && !value->empty()) {
                return *value;
            }
        }
        return "Linux";
    }
    return "";
}

/// Looks into the file system mounted at `p.mountpoint` (an absolute path) for signs of an
/// installed system. The Windows folder counts on the partition's own NTFS only (a Windows
/// partition is not opened through LUKS or LVM).
void inspectMounted(PartitionRecord& p) {
    if (!p.mountpoint.starts_with('/')) {
        return;
    }
    base::Fd root(::open(p.mountpoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return;
    }
    p.osRelease = osReleaseName(root.get());
    if (p.format == "ntfs" || p.format == "ntfs3") {
        p.windows =
            static_cast<bool>(openInside(root.get(), "Windows/System32", O_PATH | O_DIRECTORY));
    }
}

}  // namespace

std::expected<DriveContents, std::string> parseLsblkJson(std::string_view output) {
    const json doc = json::parse(output, nullptr, false);
    const json* drive = nullptr;
    if (doc.is_object()) {
        auto list = doc.find("blockdevices");
        if (list != doc.end() && list->is_array() && list->size() == 1 &&
            list->front().is_object()) {
            drive = &list->front();
        }
    }
    if (!drive) {
        return std::unexpected(std::string("lsblk printed no device list"));
    }
    DriveContents contents;
    collectFormats(*drive, contents.format);
    contents.format = base::trim(contents.format);
    if (!textAt(*drive, "fstype").empty()) {
        contents.partitions.push_back(partitionOf(*drive, true));
    }
    if (const json* children = childrenOf(*drive)) {
        for (const auto& child : *children) {
            if (child.is_object() && textAt(child, "type") == "part") {
                contents.partitions.push_back(partitionOf(child, false));
            }
        }
    }
    return contents;
}

LsblkQuery lsblkQuery(const std::string& devicePath) {
    auto run = base::runCollecting({"lsblk", "--json", "--bytes", kLsblkColumns, devicePath});
    if (!run) {
        return {std::nullopt, std::unexpected(std::move(run.error().text))};
    }
    auto contents = parseLsblkJson(run->output);
    if (!contents) {
        return {std::nullopt, run->outcome ? std::unexpected(std::move(contents.error()))
                                           : std::move(run->outcome)};
    }
    return {std::move(*contents), std::move(run->outcome)};
}

namespace {

/// Where the link `entry` of the block class leads; nullopt for a drive gone meanwhile.
std::optional<std::string> resolvedEntry(const std::string& entry) {
    char* resolved = ::realpath(entry.c_str(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    std::string real = resolved;
    std::free(resolved);
    return real;
}

}  // namespace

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
        const auto real = resolvedEntry(entry);
        if (!real) {
            continue;
        }
        struct stat st;
        if (!base::isUSBAttached(*real) || ::stat((entry + "/partition").c_str(), &st) == 0) {
            continue;
        }

        DriveRecord drive;
        drive.blockDevice = name;
        drive.devicePath = "/dev/" + name;
        if (const auto usb = base::findUSBInfo(*real)) {
            drive.manufacturer = base::readFile(*usb + "/manufacturer").value_or("");
            drive.product = base::readFile(*usb + "/product").value_or("");
            drive.vendor = base::readFile(*usb + "/idVendor").value_or("");
        }
        auto query = lsblkQuery(drive.devicePath);
        if (query.contents) {
            drive.format = std::move(query.contents->format);
            drive.partitions = std::move(query.contents->partitions);
        }
        drive.contentsKnown = query.contents && query.outcome;
        if (!query.outcome) {
            scan.formatFailures.push_back(std::move(query.outcome.error()));
        }
        for (auto& p : drive.partitions) {
            inspectMounted(p);
        }
        // Read after lsblk, as the record is built: a drive gone meanwhile shows 0.0 GB.
        drive.sizeBytes = sectorTextBytes(base::readFile(entry + "/size").value_or(""));
        drive.capacity = gigabytesText(drive.sizeBytes);
        if (!scan.drives) {
            scan.drives.emplace();
        }
        scan.drives->push_back(std::move(drive));
    }
    return scan;
}

DriveIdentity identifyDrive(const std::string& blockClassDir, const std::string& devicePath) {
    DriveIdentity drive{.name = devicePath, .diskseq = {}};
    const std::string entry =
        blockClassDir + "/" + std::filesystem::path(devicePath).filename().string();
    const auto real = resolvedEntry(entry);
    if (!real) {
        return drive;
    }
    drive.present = true;
    drive.diskseq = base::readFile(entry + "/diskseq").value_or("");
    if (const auto usb = base::findUSBInfo(*real)) {
        std::string known = base::trim(base::readFile(*usb + "/manufacturer").value_or("") + " " +
                                       base::readFile(*usb + "/product").value_or(""));
        if (!known.empty()) {
            drive.name = known + " (" + devicePath + ")";
        }
    }
    return drive;
}

bool driveReplaced(const DriveIdentity& before, const DriveIdentity& now) {
    return before.present && (!now.present || now.diskseq != before.diskseq);
}
