#include "helper/target/disk.h"

#include <algorithm>

#include "base/text.h"

namespace helper {

std::optional<std::size_t> memberOf(const DiskInfo& disk, dev_t dev) {
    auto it = std::find(disk.members.begin(), disk.members.end(), dev);
    if (it == disk.members.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - disk.members.begin());
}

std::unexpected<Failure> refuse(const std::string& device, const std::string& why) {
    return fail(ExitCode::refusedTarget, "refusing " + device + ": " + why);
}

Result<> imageFits(std::uint64_t imageSize, const std::string& imagePath, std::uint64_t deviceSize,
                   const std::string& devicePath) {
    if (imageSize <= deviceSize) {
        return {};
    }
    std::string image = base::sizeText(imageSize);
    std::string device = base::sizeText(deviceSize);
    if (image == device) {
        image += ", " + groupDigits(imageSize) + " bytes";
        device += ", " + groupDigits(deviceSize) + " bytes";
    }
    return fail(ExitCode::refusedTarget,
                "refusing " + devicePath + ": image " + imagePath + " is " +
                    std::to_string(imageSize) + " bytes but the drive holds only " +
                    std::to_string(deviceSize) + " bytes",
                "the image " + imagePath + " (" + image + ") is larger than the drive " +
                    devicePath + " (" + device + "): nothing was written");
}

}  // namespace helper
