/*
 * Builds the filter lists for the open and save dialogs, with display names passed through _() and
 * patterns left untranslated.
 */
#include "app/image_kinds.h"

#include <string>
#include <string_view>

#include "shell/i18n.h"

std::vector<shell::FileFilter> imageFileFilters() {
    constexpr std::string_view kImages[] = {"iso", "img", "raw", "bin"};
    constexpr std::string_view kCompressions[] = {"xz", "gz", "zst", "bz2"};
    shell::FileFilter images{.displayName = _("Disk images"), .patterns = {}};
    // Each ending gives one plain and four compressed patterns, such as "*.iso" and "*.iso.xz": 4
    // × 5 = 20, and "*.zip" makes 21.
    for (std::string_view image : kImages) {
        images.patterns.push_back("*." + std::string(image));
        for (std::string_view compression : kCompressions) {
            images.patterns.push_back("*." + std::string(image) + "." + std::string(compression));
        }
    }
    images.patterns.push_back("*.zip");
    return {std::move(images), {.displayName = _("All files"), .patterns = {"*"}}};
}

// The order matters: the first entry is the one the dialog starts with.
std::vector<shell::FileFilter> savedImageFilters() {
    return {
        {.displayName = _("Compressed image, zstd: fast (.img.zst)"), .patterns = {"*.img.zst"}},
        {.displayName = _("Raw image (.img)"), .patterns = {"*.img"}},
        {.displayName = _("Compressed image, xz: small (.img.xz)"), .patterns = {"*.img.xz"}},
        {.displayName = _("Compressed image, gzip (.img.gz)"), .patterns = {"*.img.gz"}},
    };
}
