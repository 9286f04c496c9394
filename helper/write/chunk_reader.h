// Reading a file, a device or a decoded stream ahead of its consumer, on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

/// `slots` buffers (kRingSlots unless told) of kChunkSize bytes plus one block of slack,
/// aligned for O_DIRECT on any disk. Allocated before a job changes anything, so that running
/// out of memory never leaves a drive part-way. Shared: a reader left behind by a stop keeps the
/// ring it may still fill.
class Ring {
  public:
    explicit Ring(std::size_t slots = kRingSlots);
    std::byte* slot(std::size_t i) const { return slots_[i % slots_.size()].data(); }
    std::size_t slots() const { return slots_.size(); }

  private:
    std::vector<AlignedBuffer> slots_;
};
using SharedRing = std::shared_ptr<Ring>;

/// What a ChunkReader reads and how it names its failures.
struct ReadPlan {
    ByteSource* source = nullptr;  ///< a file, a device, or a decoded stream taken in order
    std::vector<Extent> extents;   ///< taken in this order
    std::uint32_t roundTo = 1;     ///< each read is rounded up to this (the device's block)
    std::string what;              ///< "reading image X": "... failed at byte N: <reason>"
    std::string shortText;         ///< the reason when the source ends before an extent does
    std::string whenStopped;       ///< "while writing /dev/sdb": the stop's failure text
};

/// Reads `plan`'s extents on a thread of its own into a ring, ahead of the caller, who takes
/// them in order. Every wait ends at once when a stop is asked for (stop.h), also while a read
/// stalls (a network or FUSE file system that does not answer): the caller gets the stop's
/// failure, and the destructor then leaves such a reader behind instead of joining it. It keeps
/// the ring and its own state; the read in flight still uses the source and the Io it was given
/// until it returns, and nothing after that; the helper exits soon after a stop
/// (exitLeavingBehind). Without a stop, the destructor cancels a read that waits on a stream
/// (ByteSource::cancel) and waits for the read in flight.
class ChunkReader {
  public:
    /// Throws std::system_error when no thread can be started (an internal error).
    ChunkReader(ReadPlan plan, SharedRing ring);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    /// Waits for extent `i` (taken in order) and returns its bytes, or the read's failure, or
    /// the stop's.
    Result<std::byte*> acquire(std::size_t i);

    /// The caller is done with extent `i`; its buffer may be refilled.
    void release(std::size_t i);

  private:
    struct State;
    static void readAll(State& s);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace helper
