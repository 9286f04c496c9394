// Telling a Windows installer image from one written byte for byte: the app asks when an image
// is chosen, the helper's child with the user's rights asks again before a write. Both read the
// image themselves (base/udf.h); the root side never parses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/udf.h"

namespace base {

/// The largest file FAT32 can hold: 4 GiB − 1 bytes.
inline constexpr std::uint64_t kFatMaxFileSize = 0xFFFFFFFFu;

/// What an image is, for the way it is written.
struct ImageInspection {
    enum class Kind {
        raw,      ///< written byte for byte (hybrid images, everything that is not the below)
        windows,  ///< a Windows installer: its files are copied onto a new FAT32 partition
    };
    Kind kind = Kind::raw;
    /// Raw: why it is not a Windows installer ("it has a partition table"); for the tests and
    /// the helper's standard error, never shown as a fault.
    std::string reason;
    /// Raw because its UDF tree is over the reader's budget (udf::Limits): whatever it holds,
    /// it is not a Windows installer this program can write. `reason` says why, in the words
    /// the page shows.
    bool tooLarge = false;
    /// Windows: the UDF volume name, and the install image's path as the image spells it
    /// ("sources/install.wim").
    std::string volumeName;
    std::string installPath;
    udf::Volume volume;  ///< windows: its whole tree
};

/// An image is a Windows installer when it has no boot signature at byte 510 and no "EFI PART"
/// at byte 512 (nor 4096, a GPT of 4096-byte sectors), its volume recognition sequence marks a
/// UDF file system, and that file system holds sources/install.wim (or .esd, .swm) and bootmgr
/// or efi/boot/bootx64.efi (names compared without regard to ASCII case). An image with a
/// partition table is never one: hybrid images keep being written byte for byte. A UDF that
/// cannot be read makes it raw, with the reason.
ImageInspection inspectImage(int fd, std::uint64_t imageSize);

/// Why the Windows installer in `volume` cannot be written as files: a file over
/// kFatMaxFileSize that cannot be split (anything but `installPath` when it ends in ".wim").
std::optional<std::string> unsplittableFile(const udf::Volume& volume,
                                            const std::string& installPath);

/// True when `path` names install.wim, the one file that is split when it is too large.
bool isSplittableInstall(const std::string& path);

}  // namespace base
