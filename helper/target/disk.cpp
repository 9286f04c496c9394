#include "helper/target/disk.h"

namespace helper {

Result<> imageFits(std::uint64_t imageSize, const std::string& imagePath, std::uint64_t deviceSize,
                   const std::string& devicePath) {
    if (imageSize <= deviceSize) {
        return {};
    }
    std::string image = sizeText(imageSize);
    std::string device = sizeText(deviceSize);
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
