// The helper's side of the child that reads a Windows installer's files with the user's rights:
// what the image is, its tree, the split of install.wim and the files' bytes, as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/source/file_stream.h"
#include "helper/source/image.h"
#include "helper/source/user.h"
#include "helper/source/user_child.h"

namespace helper {

/// A folder or a file of the image's tree, as the child announced it. Its path is not yet
/// checked against FAT's rules (target/fat_names.h does that).
struct TreeEntry {
    std::string path;
    bool directory = false;
    std::uint64_t size = 0;
};

/// What the child found the image to be.
struct ImageKind {
    bool windows = false;
    std::string volumeName;
    std::string installPath;  ///< "sources/install.wim" as the image spells it
    std::string reason;       ///< why it is not a Windows installer
};

/// A file of a pass: its path and size as sent; its bytes follow through readData().
struct FileHeader {
    std::string path;
    std::uint64_t size = 0;
};

inline constexpr std::size_t kMaxTreeEntries = 500000;
inline constexpr std::size_t kMaxTreePathBytes = std::size_t{64} << 20;  ///< all paths together

class WindowsFiles {
  public:
    /// Starts the child with `user`'s rights (the image's descriptor passed on, nothing else)
    /// and reads what the image is and, for a Windows installer, its whole tree. A failure
    /// here is the image's (ExitCode::badImage), or a stop (interrupted).
    static Result<WindowsFiles> start(const ImageSource& image, const std::optional<User>& user);

    /// The same with another child in place of the one that reads the image (tests: a child
    /// that sends what no honest one would).
    static Result<WindowsFiles> start(const ImageSource& image, const std::optional<User>& user,
                                      UserChild::Body child);

    const ImageKind& kind() const { return kind_; }
    /// Every folder and file, each folder before what it holds.
    const std::vector<TreeEntry>& entries() const { return entries_; }

    /// What a failure from now on is, and when it happened, for the stop's message
    /// ("while copying files to /dev/sdb"): the child's failures and its end become `code`.
    void setStage(ExitCode code, std::string when) {
        code_ = code;
        when_ = std::move(when);
    }

    /// Asks the child to split install.wim; `progress(done, total)` for each step it reports.
    /// The parts' sizes, in order.
    Result<std::vector<std::uint64_t>> split(
        const std::function<void(std::uint64_t done, std::uint64_t total)>& progress);

    /// Asks the child for every file (copy or verify pass).
    Result<> beginPass(stream::Command pass);

    /// The next file of the pass, or nullopt once every file was sent. The previous file's bytes
    /// must all have been read.
    Result<std::optional<FileHeader>> nextFile();

    /// The next `length` bytes of the current file (never past its end).
    Result<> readData(std::byte* buf, std::size_t length);

    /// Ends the child (shuts the socket; a busy child is stopped).
    void end() { child_.end(); }

  private:
    WindowsFiles(UserChild child, std::string imagePath)
        : child_(std::move(child)), imagePath_(std::move(imagePath)) {}

    /// The next frame that is not data; its payload in `payload`. A failure frame becomes the
    /// failure it describes.
    Result<stream::Header> frame(std::string& payload);
    Result<> readRaw(void* buf, std::size_t length);
    Result<> command(stream::Command c);
    std::unexpected<Failure> childFailed(const std::string& why);
    std::unexpected<Failure> malformed(const std::string& what);

    UserChild child_;
    std::string imagePath_;
    ImageKind kind_;
    std::vector<TreeEntry> entries_;
    ExitCode code_ = ExitCode::badImage;
    std::string when_ = "before anything was changed";
    std::uint64_t fileLeft_ = 0;   ///< bytes of the current file not yet read
    std::uint32_t frameLeft_ = 0;  ///< bytes of the current data frame not yet read
};

}  // namespace helper
