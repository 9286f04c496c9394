/*
 * Opens the chosen path, lets base::inspectImage examine it, and maps the result to the kind,
 * label and problem that to_json hands to the page.
 */
#include "app/image_inspection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fd.h"
#include "base/text.h"
#include "base/windows_image.h"

// nlohmann::json finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageKind.
void to_json(nlohmann::json& j, const ImageKind& k) {
    j = nlohmann::json{{"kind", k.kind}, {"volumeLabel", k.volumeLabel}, {"problem", k.problem}};
}

std::expected<ImageKind, std::string> inspectImageFile(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return std::unexpected(path + ": " + base::errnoText(errno));
    }
    // Checked on the open descriptor, so the file tested is the one inspected.
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(path + ": not a regular file");
    }
    auto found = base::inspectImage(fd.get(), static_cast<std::uint64_t>(st.st_size));
    if (found.kind != base::ImageInspection::Kind::windows) {
        return ImageKind{"raw", "", found.tooLarge ? found.reason : ""};
    }
    auto problem = base::unsplittableFile(found.volume, found.installPath);
    return ImageKind{"windows", found.volumeName, problem.value_or("")};
}
