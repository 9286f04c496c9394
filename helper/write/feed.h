// One read of the image shared by the writers of several drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helper/io.h"
#include "helper/write/chunk_reader.h"

namespace helper {

/// What a Feed reads, once, for every drive: the image's bytes at the offsets of
/// writeOrder(`size`), in that order.
struct FeedPlan {
    /// A raw image, read at any offset: the ring is filled from it, and a drive that falls
    /// behind the ring's oldest chunk reads its own chunks from it (the page cache serves them).
    std::unique_ptr<ByteSource> file;
    /// Or a decoded stream, read in order (its first MiB is held until asked for last); its
    /// readers all keep within the ring: the fastest waits while the slowest holds its oldest
    /// chunk.
    ByteSource* stream = nullptr;
    std::uint64_t size = 0;
    std::string shortText;  ///< the reason when the source ends before an extent does
    /// Asked before the last extent is handed out (a stream must end exactly there).
    std::function<std::expected<void, std::string>()> finish;
};

/// Reads the image once, on a thread of its own, into a ring of `slots` chunks that every
/// drive's writer takes from in order through source(d). A slot is read again once every drive
/// still fed from the ring is done with it. With a raw image a drive never holds the others
/// back: when the fastest has taken everything there is and a slower one still holds the
/// oldest chunk, the slower one is cut loose and reads the rest itself from the file. A drive
/// that ended (done, failed or given up on) is let go with drop(d). The producer's failure is
/// every reader's that the ring feeds. Waits end at once on a cancel (ByteSource::cancel) or
/// when the Feed goes; after a stop, a file's reader that may be stuck in a read of a stalled
/// file system is left behind with everything it uses.
class Feed {
  public:
    /// Throws std::system_error when no thread can be started, std::bad_alloc without memory.
    Feed(FeedPlan plan, std::size_t drives, std::size_t slots);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    /// Drive `d`'s reader: the extents in order, each read asked at its offset.
    ByteSource& source(std::size_t d);
    /// Drive `d` takes nothing more.
    void drop(std::size_t d);
    /// True while drive `d` waits for a chunk the ring does not hold yet: its writer is starved,
    /// not stalled.
    bool waiting(std::size_t d) const;
    /// True once drive `d` reads its own chunks from the file.
    bool lagging(std::size_t d) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::vector<std::unique_ptr<ByteSource>> sources_;
    std::thread thread_;
};

}  // namespace helper
