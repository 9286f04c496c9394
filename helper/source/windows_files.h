// The helper's side of the child that reads a Windows installer's files with the user's rights
// (source/child.h): what the image is, its tree, the split of install.wim and the files' bytes, as
// they arrive. The child reads what the user gave: nothing it sends is trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/source/child.h"
#include "helper/source/image.h"
#include "helper/source/user.h"

namespace helper {

/// The messages between the helper and that child (ChildMessage's kind, a, b and text).
namespace windows {

/// From the child, in order: kInspection; for a Windows installer then kVolume, kInstall, one
/// kEntry per folder and file (folders before what they hold) and kTreeEnd. Then, for each
/// command: kProgress... and kPart... kPartsEnd (split); kFile, its bytes in the stream, ...,
/// kPassEnd (copy, verify). kFailed or kFailRead end it at any point.
enum Kind : std::uint32_t {
    kInspection = 1,       ///< a: 1 for a Windows installer; text: why it is not one
    kVolume,               ///< text: the UDF volume name
    kInstall,              ///< text: install.wim's path as the image spells it
    kEntry,                ///< a: size; b: 1 for a folder; text: path
    kTreeEnd,              ///< a: how many entries were sent
    kProgress,             ///< a: bytes done of b (the split)
    kPart,                 ///< a: the size of the next part of the split
    kPartsEnd,             ///< a: how many parts were sent
    kFile,                 ///< a: size; text: path; its bytes follow in the stream
    kPassEnd,              ///< every file was sent
    kFailRead,             ///< text: reading the image or a part failed part-way
    kFailed = UINT32_MAX,  ///< text: the image cannot be written as files (UserChild's own too)
};

/// From the helper, one message each; the helper closing its end asks the child to finish.
enum Command : std::uint32_t {
    kSplit = 1,  ///< split install.wim
    kCopy,       ///< send every file
    kVerify,     ///< send every file again, for the read-back
    kStream,     ///< a: 0, the message socket, then a: 1, the stream of another channel
                 ///< (UserChild::openStream), which answers kCopy and kVerify on its own
};

/// A message's text holds at most 1000 bytes: a path must be shorter to be told whole.
inline constexpr std::size_t kMaxPath = 999;

/// "sources/install.swm", "sources/install2.swm", ...: the name of part `index` (0-based) of
/// the split of `installPath` ("sources/install.wim"), in the same folder.
std::string partPath(const std::string& installPath, std::size_t index);

}  // namespace windows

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
    /// Starts the child with `user`'s rights (it keeps the raw image's descriptor) and reads what
    /// the image is and, for a Windows installer, its whole tree. A failure here is the image's
    /// (ExitCode::badImage), or a stop (interrupted).
    static Result<WindowsFiles> start(const ImageSource& image, const std::optional<User>& user);

    /// The same with another child in place of the one that reads the image (tests: a child
    /// that sends what no honest one would).
    static Result<WindowsFiles> start(const ImageSource& image, const std::optional<User>& user,
                                      UserChild::Work child);

    const ImageKind& kind() const { return kind_; }
    /// Every folder and file, each folder before what it holds.
    const std::vector<TreeEntry>& entries() const { return entries_; }

    /// What a failure from now on is, and when it happened, for the stop's message
    /// ("while copying files to /dev/sdb"): the child's failures (a read failure too) and its
    /// end become `code`: ExitCode::badImage until the drive is changed, writeError after.
    void setStage(ExitCode code, std::string when) {
        code_ = code;
        when_ = std::move(when);
    }

    /// Asks the child to split install.wim; `progress(done, total)` for each step it reports.
    /// The parts' sizes, in order.
    Result<std::vector<std::uint64_t>> split(
        const std::function<void(std::uint64_t done, std::uint64_t total)>& progress);

    /// Asks the child for every file (windows::kCopy or windows::kVerify).
    Result<> beginPass(windows::Command pass);

    /// The next file of the pass, or nullopt once every file was sent. The previous file's bytes
    /// must all have been read.
    Result<std::optional<FileHeader>> nextFile();

    /// The next `length` bytes of the current file (never past its end).
    Result<> readData(std::byte* buf, std::size_t length);

    /// Another channel to the same child, once the split (if any) is made: a copy and a verify
    /// pass of its own, as beginPass() etc. give, at the same time as every other channel's (a
    /// drive of a several-drive burn each). It knows the image's kind, not its entries; end()
    /// on it ends nothing, the child ending with this value.
    Result<WindowsFiles> openStream();

    /// Ends the child.
    void end() { child_.kill(); }

  private:
    WindowsFiles(UserChild child, std::string imagePath)
        : child_(std::move(child)), imagePath_(std::move(imagePath)) {}

    /// The child's next message; a failure message becomes the failure it describes.
    /// What a wait on the child came to: a stop, the child gone, or nothing wrong.
    Result<> answered(UserChild::Wait wait);
    Result<ChildMessage> message();
    Result<> command(windows::Command c);
    std::unexpected<Failure> childFailed(const std::string& why);
    std::unexpected<Failure> malformed(const std::string& what);

    UserChild child_;
    std::string imagePath_;
    ImageKind kind_;
    std::vector<TreeEntry> entries_;
    ExitCode code_ = ExitCode::badImage;
    std::string when_ = "before anything was changed";
    std::uint64_t fileLeft_ = 0;  ///< bytes of the current file not yet read
};

}  // namespace helper
