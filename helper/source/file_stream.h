// The stream in which the child with the user's rights hands a Windows installer's files to the
// helper: what the image is, its tree, the split of install.wim, then each file as its path, its
// size and its bytes. One socket, frames of a type byte, a 32-bit length and a payload (little
// endian); the helper answers with one command byte at a time. The helper checks every frame:
// the child reads what the user gave, so nothing in it is trusted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace helper::stream {

/// Frames from the child.
enum class Frame : std::uint8_t {
    inspection = 'I',   ///< u8 windows, str volume name, str install path, str reason
    entry = 'E',        ///< u8 directory, u64 size, str path: one per entry, folders first
    manifestEnd = 'M',  ///< u64 entry count
    progress = 'P',     ///< u64 done, u64 total: the split's progress
    parts = 'S',        ///< u32 count, u64 size of each part: the split is done
    file = 'F',         ///< u64 size, str path: the file's bytes follow in data frames
    data = 'D',         ///< raw bytes of the current file, at most kMaxData
    passEnd = 'Z',      ///< every file was sent
    failure = 'X',      ///< u8 kind (FailureKind), str reason: the child cannot go on
};

/// Commands from the helper, one byte each. End of file asks the child to finish.
enum class Command : char {
    split = 'S',   ///< split install.wim, sending progress frames, then its parts
    copy = 'C',    ///< send every file
    verify = 'V',  ///< send every file again, for the read-back
};

/// What a failure frame says went wrong.
enum class FailureKind : std::uint8_t {
    image = 1,  ///< the image cannot be written as files (refused before any change)
    read = 2,   ///< reading the image or a split part failed part-way
};

inline constexpr std::size_t kMaxData = std::size_t{1} << 20;
inline constexpr std::size_t kMaxFrame = 64 * 1024;  ///< every frame but data
inline constexpr std::size_t kMaxPath = 4096;

/// The frame header: type and payload length.
struct Header {
    Frame type;
    std::uint32_t length;
};
inline constexpr std::size_t kHeaderSize = 5;

/// Appends values to a payload.
class Writer {
  public:
    Writer& u8(std::uint8_t v);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& str(std::string_view s);
    /// The whole frame: header and payload.
    std::string frame(Frame type) const;

  private:
    std::string payload_;
};

/// Reads values from a payload; any read past its end, or a string over kMaxPath, makes ok()
/// false and returns zeros from then on.
class Reader {
  public:
    explicit Reader(std::string_view payload) : rest_(payload) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    std::string str();
    /// True when every read was whole and the payload was used up.
    bool done() const { return ok_ && rest_.empty(); }

  private:
    bool take(std::size_t n, const char** out);
    std::string_view rest_;
    bool ok_ = true;
};

/// The header's bytes, and their reading (the type is checked against the known frames).
std::string encodeHeader(Frame type, std::uint32_t length);
std::expected<Header, std::string> decodeHeader(const unsigned char (&bytes)[kHeaderSize]);

/// "sources/install.swm", "sources/install2.swm", ...: the name of part `index` (0-based) of
/// the split of `installPath` ("sources/install.wim"), in the same folder.
std::string partPath(const std::string& installPath, std::size_t index);

}  // namespace helper::stream
