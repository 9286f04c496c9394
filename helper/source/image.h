// Opening IMAGE with the requesting user's rights; a compressed one is decoded there too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/fd.h"
#include "helper/failure.h"
#include "helper/io.h"
#include "helper/source/child.h"
#include "helper/source/formats.h"
#include "helper/source/user.h"

namespace helper {

using base::Fd;

/// The messages of the child that opens IMAGE (ChildMessage's kind, a, b and text).
namespace image_child {

/// What the child says, in order: kRaw (with the descriptor; a = size, b = st_dev) and it ends;
/// or kCompressed (a = file size, b = st_dev, text = format), then kCounting and kCounted while
/// a counting pass runs (a = bytes read, b = of), kSize (a = decoded size, b = 1 when it is only
/// a lower bound: the count stopped past the limit), and kDone (a = bytes sent) once the stream
/// is complete. kFailed (text) ends it at any point.
enum Kind : std::uint32_t {
    kRaw = 1,
    kCompressed,
    kCounting,
    kCounted,
    kSize,
    kDone,
    kFailed = UINT32_MAX,  // also what UserChild sends when the work cannot start
};

}  // namespace image_child

/// The decoded bytes of a compressed image, read in order from the child that decodes it with
/// the user's rights. The root side parses nothing: it counts the bytes against the size the
/// child announced, and a stream that ends early or runs on past it is an error.
class ImageStream : public ByteSource {
  public:
    ImageStream(UserChild child, std::uint64_t size) : child_(std::move(child)), size_(size) {}
    /// Reads the next bytes; `offset` must be where the previous read ended.
    std::expected<std::size_t, std::string> read(void* buf, std::size_t len,
                                                 std::uint64_t offset) override;
    void cancel() override { child_.kill(); }
    /// After the announced size: the stream must end there and the child report success. The
    /// error text ("the image's decoded size changed", the decoder's own) otherwise.
    std::expected<void, std::string> finish();

    UserChild& child() { return child_; }
    std::uint64_t size() const { return size_; }
    void setSize(std::uint64_t size) { size_ = size; }

  private:
    /// The child's last word once its stream ended: its error text, or "" for success.
    std::string finalWord();

    UserChild child_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

/// The image: a raw image is an open regular file of `size` bytes (`fd`); a compressed one is
/// a stream of `size` decoded bytes (`stream`), decoding in a child with the user's rights. It
/// owns its descriptor and child, so nothing else holds a raw copy that could outlive it.
struct ImageSource {
    Fd fd;                   ///< a raw image's file
    std::uint64_t size = 0;  ///< decoded bytes; known for a compressed image after readImageSize
    std::string path;        ///< for messages
    Format format = Format::raw;
    std::uint64_t fileSize = 0;     ///< bytes of the file as it lies on disk
    bool needsCount = false;        ///< only a counting pass could tell its size
    bool sizeIsLowerBound = false;  ///< the count stopped once past the limit: at least `size`
    std::unique_ptr<ImageStream> stream;  ///< a compressed image's decoded bytes

    bool compressed() const { return format != Format::raw; }
};

/// Opens `path` for reading with `user`'s rights: a child process takes on all of that user's
/// ids and groups (real, effective and saved, so FUSE mounts such as sshfs, GVfs or the
/// document portal let it in), opens the file, and tells its format by its first bytes (never
/// by its name). A raw image's descriptor is passed back over a Unix socket and the child ends;
/// a compressed one stays with the child, which goes on to find its decoded size and then
/// decodes it into a pipe (readImageSize). Without a user, root's own rights apply. Symbolic
/// links are followed with those rights. Refuses anything but a non-empty regular file whose
/// bytes end exactly at its size (a sysfs or proc file whose size lies) without reading it
/// otherwise: the type is checked before the open, and the open is non-blocking so a FIFO
/// swapped in meanwhile cannot hang it. `device` is set to the file's st_dev. A counting pass
/// stops once the image decodes to more than `countLimit` bytes (the drive's size): a bomb is
/// not decoded to its end. A stop ends the wait at once (interrupted).
Result<ImageSource> openImage(const std::string& path, const std::optional<User>& user,
                              dev_t* device = nullptr, std::uint64_t countLimit = UINT64_MAX);

/// openImage with `work` as the child's work in place of the one that opens `path` (tests: a
/// child that sends what no honest one would). Only its first message may carry a descriptor.
Result<ImageSource> openImageWith(const std::string& path, const std::optional<User>& user,
                                  UserChild::Work work, dev_t* device = nullptr);

/// Told the compressed bytes read so far of the file's size, during a counting pass.
using CountProgress = std::function<void(std::uint64_t read, std::uint64_t of)>;

/// A compressed image's exact decoded size, from what its format records (xz index, zstd frame
/// sizes, zip central directory) or else from a counting pass that decodes it once (`counted`
/// is told its progress). A truncated or corrupt image, several files in a zip, an image needing
/// more memory than allowed: ExitCode::badImage. A stop ends the wait at once (interrupted).
/// Nothing for a raw image.
Result<> readImageSize(ImageSource& image, const CountProgress& counted);

}  // namespace helper
