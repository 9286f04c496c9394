// What a chosen image is, for the page's notice: a Windows installer (its files are copied onto a
// new FAT32 partition) or an image written byte for byte. Read with the user's own rights, in
// this process; the helper tells it again for itself before it writes.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

/// The page's view of an image, as JSON: {"kind": "windows"|"raw", "volumeLabel", "problem"}.
struct ImageKind {
    std::string kind;         ///< "windows" or "raw"
    std::string volumeLabel;  ///< windows: the image's volume name
    /// windows: why it cannot be written as files (a file over 4 GiB that is no install.wim),
    /// "" when it can. raw: why an image with a UDF file system is not a Windows installer that
    /// can be written (its tree is larger than any installer's), "" for every other raw image.
    std::string problem;
};

void to_json(nlohmann::json& j, const ImageKind& k);

/// Opens `path` (a regular file; a FIFO or a device is refused without blocking) and reads what
/// it is (base::inspectImage). Fails with "<path>: <reason>" when it cannot be read.
std::expected<ImageKind, std::string> inspectImageFile(const std::string& path);
