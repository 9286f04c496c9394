// The file a save makes: written by a child with the requesting user's rights, which compresses
// the drive's bytes the root side hands it, keeps them under a temporary name beside the chosen
// one, decodes the finished file back for the root side to compare, and only then renames it
// and writes its .sha256. The root side never opens, creates or follows anything at the path:
// it passes the path's text, bytes and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fd.h"
#include "helper/failure.h"
#include "helper/source/child.h"
#include "helper/source/formats.h"
#include "helper/source/user.h"

namespace helper {

/// One save's file, through its child. Every wait polls the stop: a stop (or dropping the
/// value) ends the child, which first removes its temporary files (it is given a grace for
/// that, as it is the user's folder they lie in).
class SaveFile {
  public:
    /// Starts the child for `output` (absolute; its name says the format: saveFormatOf) and an
    /// image of `size` bytes, and waits until it knows it can make it: the folder exists and
    /// the user may write there (both temporary files are made, `.NAME.XXXXXX.part` and
    /// `.NAME.sha256.XXXXXX.part`, with O_EXCL), neither `output` nor `output.sha256` is
    /// something other than a regular file (a symbolic link, a folder) or a file the user
    /// cannot replace (someone else's in a sticky folder), and the file system has room (a raw
    /// image's size; at least 1 MiB for a compressed one). ExitCode::badImage otherwise, with
    /// nothing left behind. `helperOnly`: the helper's descriptors the child must not keep (the
    /// disk).
    static Result<SaveFile> start(const std::string& output, std::uint64_t size,
                                  const std::optional<User>& user,
                                  const std::vector<int>& helperOnly = {});

    /// Hands the child the next bytes (in order; `size` in all). The child's failure (a full
    /// file system: ExitCode::writeError), or the stop's, with `when` for its text.
    Result<> write(std::span<const std::byte> bytes, const std::string& when);

    /// After the last byte: waits until the file is complete and flushed. Its size.
    Result<std::uint64_t> finishWriting(const std::string& when);

    /// Reads the next decoded bytes of the file as the child reads it back: fills `buf` unless
    /// the stream ends first. The count, the child's failure, or the stop's.
    Result<std::size_t> readBack(std::byte* buf, std::size_t len, const std::string& when);

    /// After `size` decoded bytes: the stream must end there and the child confirm it.
    Result<> finishReadBack(const std::string& when);

    /// Renames the file to `output` and writes `output.sha256` ("HEX  NAME"). A stop asked
    /// meanwhile is too late once the child has begun; it is then honoured only if the child
    /// had not renamed anything.
    Result<> commit(const std::string& when);

    const std::string& path() const { return output_; }
    Format format() const { return format_; }

  private:
    SaveFile(UserChild child, base::Fd pipe, std::string output, Format format)
        : child_(std::move(child)),
          pipe_(std::move(pipe)),
          output_(std::move(output)),
          format_(format) {}
    /// Nothing when a wait on the child came to `ok`; else the stop, or the child's end.
    Result<> waited(UserChild::Wait w, const std::string& when);
    /// The child's next message, or its failure; `want` is the kind expected.
    Result<ChildMessage> expect(std::uint32_t want, const std::string& when);

    UserChild child_;
    base::Fd pipe_;  ///< the write end of the bytes going to the child
    std::string output_;
    Format format_;
};

/// The line of a sums file for `name` and its digest `hex`, as sha256sum writes it: "HEX  NAME",
/// or with a leading backslash and the name escaped ("\\\\", "\\n", "\\r") when it holds one of
/// those.
std::string sumsLineFor(const std::string& hex, const std::string& name);

}  // namespace helper
