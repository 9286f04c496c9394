/*
 * Decides whether an image is copied file by file as a Windows installer or written raw.
 * inspectImage looks at a few fixed bytes first, so the whole UDF tree is read only for an image
 * with no partition table and with UDF marks. Each failed check returns at once with a reason, and
 * the kind stays at its default, raw. A windows result carries the tree and install path that
 * unsplittableFile takes.
 */
#include "base/windows_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace base {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Sizes are compared first because this form of std::equal takes b to be as long as a and would
// read past its end.
bool sameName(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// A short read counts as failure, so true means the whole buffer was filled.
bool readAt(int fd, void* buf, std::size_t length, off_t offset) {
    ssize_t n;
    while ((n = ::pread(fd, buf, length, offset)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(length);
}

// The result points into volume.entries and holds only while that vector is unchanged.
const udf::Entry* findFile(const udf::Volume& volume, std::string_view path) {
    auto e = std::find_if(volume.entries.begin(), volume.entries.end(), [&](const udf::Entry& x) {
        return !x.directory && sameName(x.path, path);
    });
    return e == volume.entries.end() ? nullptr : &*e;
}

}  // namespace

bool isSplittableInstall(const std::string& path) {
    return sameName(path, "sources/install.wim");
}

ImageInspection inspectImage(int fd, std::uint64_t imageSize) {
    ImageInspection out;
    std::uint8_t head[1024] = {};
    if (imageSize < sizeof head || !readAt(fd, head, sizeof head, 0)) {
        out.reason = "it is too short to hold a UDF file system";
        return out;
    }
    char gpt4k[8] = {};
    bool gptAt4k = imageSize >= 4096 + 8 && readAt(fd, gpt4k, 8, 4096) &&
                   std::memcmp(gpt4k, "EFI PART", 8) == 0;
    if ((head[510] == 0x55 && head[511] == 0xAA) || std::memcmp(head + 512, "EFI PART", 8) == 0 ||
        gptAt4k) {
        out.reason = "it has a partition table (a hybrid image)";
        return out;
    }
    if (!udf::hasUdfMarks(fd)) {
        out.reason = "it has no UDF file system";
        return out;
    }
    auto volume = udf::readVolume(fd, imageSize);
    if (!volume) {
        out.tooLarge = udf::isOverBudget(volume.error());
        // Cuts the budget prefix and the two characters after it, so the error must be at least
        // that long or substr throws.
        out.reason = out.tooLarge ? "its UDF file system is larger than any Windows installer's (" +
                                        volume.error().substr(udf::kOverBudget.size() + 2) + ")"
                                  : "its UDF file system cannot be read: " + volume.error();
        return out;
    }
    const udf::Entry* install = nullptr;
    // The order is a preference: with both .wim and .esd present, .wim is taken.
    for (const char* name : {"sources/install.wim", "sources/install.esd", "sources/install.swm"}) {
        if ((install = findFile(*volume, name))) {
            break;
        }
    }
    if (!install) {
        out.reason = "its UDF file system holds no sources/install.wim, .esd or .swm";
        return out;
    }
    if (!findFile(*volume, "bootmgr") && !findFile(*volume, "efi/boot/bootx64.efi")) {
        out.reason = "its UDF file system holds neither bootmgr nor efi/boot/bootx64.efi";
        return out;
    }
    out.kind = ImageInspection::Kind::windows;
    out.volumeName = volume->name;
    // Copied before the move below, as install points into the tree being moved.
    out.installPath = install->path;
    out.volume = std::move(*volume);
    return out;
}

std::optional<std::string> unsplittableFile(const udf::Volume& volume,
                                            const std::string& installPath) {
    for (const udf::Entry& e : volume.entries) {
        if (e.directory || e.size <= kFatMaxFileSize) {
            continue;
        }
        // An oversized install.esd or install.swm is not exempt: only install.wim can be split.
        if (e.path == installPath && isSplittableInstall(e.path)) {
            continue;
        }
        return e.path + " (" + sizeText(e.size) +
               ") is larger than a FAT32 file can be (4 GiB) and cannot be split";
    }
    return std::nullopt;
}

}  // namespace base
