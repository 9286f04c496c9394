// The target disk: where the kernel's view of it is read, what the checks found, and the disk
// as the helper holds it once opened.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "helper/failure.h"

namespace helper {

using base::Fd;

/// Where the kernel's view of block devices and mounts is read from. The helper always uses the
/// defaults; tests pass fixtures.
struct SystemPaths {
    std::filesystem::path classBlock = "/sys/class/block";
    std::filesystem::path sysBlock = "/sys/block";      ///< where loop devices are listed
    std::filesystem::path devBlock = "/sys/dev/block";  ///< each device by major:minor
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path swaps = "/proc/swaps";
    std::filesystem::path proc = "/proc";  ///< every process, for the users of the disk
};

/// A whole disk that passed the sysfs checks.
struct DiskInfo {
    std::string name;             ///< kernel name, e.g. "sdb"
    std::string path;             ///< "/dev/" + name
    dev_t dev = 0;                ///< its major:minor
    std::uint64_t sizeBytes = 0;  ///< sysfs "size" * 512
    std::uint32_t blockSize = 0;  ///< sysfs "queue/logical_block_size"; 0 when it says none
    std::vector<dev_t> members;   ///< the disk and each of its partitions
    std::vector<std::string> memberNames;           ///< "/dev/" + name of each, same order
    std::vector<std::filesystem::path> memberDirs;  ///< the sysfs folder of each, same order
};

/// Index of the disk member whose device number is `dev`, if any.
std::optional<std::size_t> memberOf(const DiskInfo& disk, dev_t dev);

/// The disk: opened O_DIRECT (and, in the helper, O_EXCL), `size` bytes, logical blocks of
/// `blockSize` bytes. It owns its descriptor, so nothing else holds a raw copy that could
/// outlive it.
struct DeviceTarget {
    Fd fd;
    std::uint64_t size = 0;
    std::uint32_t blockSize = 512;
    std::string path;  ///< for messages

    /// What a buffer for O_DIRECT I/O on it is aligned to: a logical block, at least a page.
    std::size_t bufferAlignment() const { return std::max<std::size_t>(4096, blockSize); }
};

/// The refusal of the target `device` (ExitCode::refusedTarget): "refusing DEVICE: why".
/// `code` (error_codes.h) and `fields` go on the ERROR line after "drive=DEVICE"; without a
/// code it is "drive-refused-why" with `why` as its "detail".
std::unexpected<Failure> refuse(const std::string& device, const std::string& why,
                                std::string_view code = {}, std::vector<Field> fields = {});

/// How an image's size is known: the file's own, its decoded size, or a lower bound of it (a
/// counting pass that stopped past the drive's size).
enum class SizeKind { file, decoded, decodedAtLeast };

/// The one check that an image of `imageSize` bytes fits on a drive of `deviceSize` bytes;
/// refusedTarget with both sizes otherwise ("4.2 GB once decoded" for a compressed image).
Result<> imageFits(std::uint64_t imageSize, const std::string& imagePath, std::uint64_t deviceSize,
                   const std::string& devicePath, SizeKind kind = SizeKind::file);

}  // namespace helper
