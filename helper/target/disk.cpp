/*
 * Finds which member of a disk a device number belongs to and builds the refusals for a target
 * disk. A failure from refuse() or imageFits() carries a sentence for people and a code with
 * fields for a program to read. Nothing here touches a device: the functions work only on the
 * values passed in.
 */
#include "helper/target/disk.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace helper {

std::optional<std::size_t> memberOf(const DiskInfo& disk, dev_t dev) {
    auto it = std::find(disk.members.begin(), disk.members.end(), dev);
    if (it == disk.members.end()) {
        return std::nullopt;
    }
    // The index also fits memberNames and memberDirs, which keep the same order.
    return static_cast<std::size_t>(it - disk.members.begin());
}

std::unexpected<Failure> refuse(const std::string& device, const std::string& why,
                                std::string_view code, std::vector<Field> fields) {
    Coded coded{code.empty() ? codes::driveRefusedWhy : code, {{"drive", device}}};
    // Without a code of its own the reason travels as the "detail" field, so the coded form still
    // tells why. With a code, `why` appears only in the text and the caller's fields have to carry
    // the particulars.
    if (code.empty()) {
        coded.fields.push_back({"detail", why});
    }
    std::move(fields.begin(), fields.end(), std::back_inserter(coded.fields));
    return fail(ExitCode::refusedTarget, "refusing " + device + ": " + why, std::move(coded));
}

Result<> imageFits(std::uint64_t imageSize, const std::string& imagePath, std::uint64_t deviceSize,
                   const std::string& devicePath, SizeKind kind) {
    // An image of exactly the drive's size fits.
    if (imageSize <= deviceSize) {
        return {};
    }
    std::string image = base::sizeText(imageSize);
    std::string device = base::sizeText(deviceSize);
    if (kind == SizeKind::decodedAtLeast) {
        // Counted only until it passed the drive's size: that is all that is known.
        image = "the drive's " + device;
    } else if (image == device) {
        // Two different sizes can round to the same text, which would make the refusal contradict
        // itself; the exact byte counts then tell them apart.
        image += ", " + groupDigits(imageSize) + " bytes";
        device += ", " + groupDigits(deviceSize) + " bytes";
    }
    const char* more = kind == SizeKind::decodedAtLeast ? "more than " : "";
    const char* decoded = kind == SizeKind::file ? "" : " once decoded";
    image = more + image + decoded;
    return fail(ExitCode::refusedTarget,
                "refusing " + devicePath + ": image " + imagePath + " is " + more +
                    std::to_string(imageSize) + " bytes" + decoded + " but the drive holds only " +
                    std::to_string(deviceSize) + " bytes",
                {kind == SizeKind::decodedAtLeast ? codes::imageTooLargeCounted
                 : kind == SizeKind::file         ? codes::imageTooLarge
                                                  : codes::imageTooLargeDecoded,
                 {{"image", imagePath},
                  {"image_bytes", std::to_string(imageSize)},
                  {"drive", devicePath},
                  {"drive_bytes", std::to_string(deviceSize)}}},
                "the image " + imagePath + " (" + image + ") is larger than the drive " +
                    devicePath + " (" + device + "): nothing was written");
}

}  // namespace helper
