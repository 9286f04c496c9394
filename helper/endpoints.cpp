/*
 * Compares an image's size with a drive's and turns an excess into a refusal naming both paths and
 * both byte counts.
 */
#include "endpoints.h"

namespace helper {

Result<> imageFits(std::uint64_t imageSize, const std::string& imagePath, std::uint64_t deviceSize,
                   const std::string& devicePath) {
    // An image exactly as large as the drive fits.
    if (imageSize <= deviceSize) {
        return {};
    }
    return fail(ExitCode::refusedTarget, "refusing " + devicePath + ": image " + imagePath +
                                             " is " + std::to_string(imageSize) +
                                             " bytes but the drive holds only " +
                                             std::to_string(deviceSize) + " bytes");
}

}  // namespace helper
