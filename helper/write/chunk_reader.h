// Reading a file or a device ahead of its consumer, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "helper/failure.h"
#include "helper/io.h"

namespace helper {

inline constexpr std::size_t kChunkSize = std::size_t{4} << 20;  ///< one ring slot
inline constexpr std::size_t kRingSlots = 4;

/// A byte range of the image, and of the disk at the same offset.
struct Extent {
    std::uint64_t offset;
    std::uint64_t length;
    bool operator==(const Extent&) const = default;
};

/// Reads extents of one source (a file, a device, or a decoded stream taken in order) on a
/// thread of its own into a small ring of aligned buffers, ahead of the caller, who takes them
/// in order. Each read is rounded up to `roundTo` bytes (the device's block, for O_DIRECT); it
/// must deliver at least the extent's length. A failed read is a write error naming `what`
/// ("reading image X failed at byte N: ..."), with `shortText` as the reason when the source
/// ends early. Tearing it down cancels a read that waits on a stream.
class ChunkReader {
  public:
    ChunkReader(ByteSource& source, std::span<const Extent> extents, std::size_t slotSize,
                std::size_t alignment, std::uint32_t roundTo, std::string what,
                std::string shortText);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    /// Waits for extent `i` (taken in order) and returns its bytes, or the read's failure.
    Result<std::byte*> acquire(std::size_t i);

    /// The caller is done with extent `i`; its buffer may be refilled.
    void release(std::size_t i);

  private:
    /// An exception must not end the process from this thread: it becomes the read's failure.
    void run();
    void readAll();

    ByteSource& source_;
    std::span<const Extent> extents_;
    std::uint32_t roundTo_;
    std::string what_, shortText_;
    std::vector<AlignedBuffer> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;    // extents read so far
    std::size_t released_ = 0;  // extents the caller is done with
    std::optional<Failure> failure_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace helper
