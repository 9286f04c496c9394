#include "helper/write/feed.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "helper/stop.h"
#include "helper/write/writer.h"

namespace helper {

struct Feed::State {
    struct Reader {
        std::size_t next = 0;      ///< the extent it asks for next
        std::size_t released = 0;  ///< extents it is done with
        bool copying = false;      ///< it is copying extent `next` out of the ring
        bool waiting = false;
        bool lagging = false;  ///< reads its own chunks from FeedPlan::lagging
        bool dropped = false;
        bool cancelled = false;
    };

    State(FeedPlan p, std::size_t drives, std::size_t slots)
        : plan(std::move(p)), extents(writeOrder(plan.size)), ring(slots), readers(drives) {
        if (plan.stream) {
            head = AlignedBuffer(kHeadSize, kMaxBlockSize);
            source = heldHead(*plan.stream, plan.size, head, held);
        } else {
            source = plan.file.get();
        }
    }

    /// Whether the producer may fill extent `j`: every drive fed from the ring is done with the
    /// extent its slot holds; with a raw image, also once the fastest drive waits for `j`
    /// (the slower ones holding the oldest slot are cut loose, unless one is copying it).
    bool mayFill(std::size_t j) {
        const std::size_t slots = ring.slots();
        bool blocked = false, starved = false, copying = false;
        for (const Reader& r : readers) {
            if (r.dropped || r.lagging) {
                continue;
            }
            if (r.released + slots <= j) {
                blocked = true;
                copying = copying || r.copying;
            }
            starved = starved || r.released >= j;
        }
        if (!blocked) {
            return true;
        }
        if (!plan.file || !starved || copying) {
            return false;
        }
        for (Reader& r : readers) {
            if (!r.dropped && !r.lagging && r.released + slots <= j) {
                r.lagging = true;
            }
        }
        return true;
    }

    bool anyFedFromRing() const {
        return std::any_of(readers.begin(), readers.end(),
                           [](const Reader& r) { return !r.dropped && !r.lagging; });
    }

    const FeedPlan plan;
    const std::vector<Extent> extents;
    AlignedBuffer head;                ///< a stream's first MiB
    std::unique_ptr<ByteSource> held;  ///< the stream, its first MiB held
    ByteSource* source = nullptr;      ///< what the ring is filled from
    Ring ring;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reader> readers;
    std::size_t filled = 0;
    std::optional<std::string> failure;
    bool stop = false;
};

namespace {

class DriveSource : public ByteSource {
  public:
    DriveSource(std::shared_ptr<Feed::State> state, std::size_t d)
        : state_(std::move(state)), d_(d) {}

    std::expected<std::size_t, std::string> read(void* buf, std::size_t len,
                                                 std::uint64_t offset) override {
        Feed::State& s = *state_;
        std::unique_lock lock(s.mutex);
        Feed::State::Reader& r = s.readers[d_];
        const std::size_t k = r.next;
        if (k >= s.extents.size() || s.extents[k].offset != offset) {
            return std::unexpected(std::string("internal error: a chunk asked for out of order"));
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(len, s.extents[k].length));
        if (!r.lagging) {
            r.waiting = true;
            s.changed.wait(lock, [&] {
                return s.filled > k || s.failure || s.stop || r.cancelled || r.lagging;
            });
            r.waiting = false;
            if (r.cancelled || s.stop) {
                return std::unexpected(std::string("the job ended"));
            }
            if (s.filled > k && !r.lagging) {
                r.copying = true;
                lock.unlock();
                std::memcpy(buf, s.ring.slot(k), n);
                lock.lock();
                r.copying = false;
                r.next = k + 1;
                r.released = k + 1;
                lock.unlock();
                s.changed.notify_all();
                return n;
            }
            if (!r.lagging) {
                return std::unexpected(*s.failure);
            }
        }
        // Cut loose: its own read of the file, at its own pace. The ring's failure is not its
        // own: the file may still be read here.
        r.next = k + 1;
        r.released = k + 1;
        lock.unlock();
        return s.plan.file->read(buf, len, offset);
    }

    void cancel() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->readers[d_].cancelled = true;
        }
        state_->changed.notify_all();
    }

  private:
    std::shared_ptr<Feed::State> state_;
    std::size_t d_;
};

void produce(Feed::State& s) {
    const auto& extents = s.extents;
    for (std::size_t j = 0; j < extents.size(); ++j) {
        {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return s.stop || !s.anyFedFromRing() || s.mayFill(j); });
            if (s.stop || !s.anyFedFromRing()) {
                return;
            }
        }
        s.changed.notify_all();  // readers just cut loose go on by themselves
        const Extent e = extents[j];
        auto got = s.source->read(s.ring.slot(j), e.length, e.offset);
        std::optional<std::string> failed;
        if (!got) {
            failed = got.error();
        } else if (*got < e.length) {
            failed = s.plan.shortText;
        } else if (j + 1 == extents.size() && s.plan.finish) {
            if (auto done = s.plan.finish(); !done) {
                failed = done.error();
            }
        }
        {
            std::lock_guard lock(s.mutex);
            if (failed) {
                s.failure = std::move(failed);
            } else {
                s.filled = j + 1;
            }
        }
        s.changed.notify_all();
        if (s.failure) {
            return;
        }
    }
}

}  // namespace

Feed::Feed(FeedPlan plan, std::size_t drives, std::size_t slots)
    : state_(std::make_shared<State>(std::move(plan), drives, slots)) {
    for (std::size_t d = 0; d < drives; ++d) {
        sources_.push_back(std::make_unique<DriveSource>(state_, d));
    }
    thread_ = std::thread([state = state_] {
        try {
            produce(*state);
        } catch (const std::exception& e) {
            std::lock_guard lock(state->mutex);
            state->failure = std::string("internal error: ") + e.what();
        }
        state->changed.notify_all();
    });
}

Feed::~Feed() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    if (stopRequested()) {
        // A drive's reader left behind by the stop may still be on its way out of its source.
        for (auto& source : sources_) {
            [[maybe_unused]] ByteSource* kept = source.release();
        }
        if (!state_->plan.stream) {
            // A read of a stalled file system must not hold up the stop.
            thread_.detach();
            return;
        }
    }
    if (state_->plan.stream) {
        state_->source->cancel();  // a read that waits on the stream ends
    }
    thread_.join();
}

ByteSource& Feed::source(std::size_t d) {
    return *sources_[d];
}

void Feed::drop(std::size_t d) {
    {
        std::lock_guard lock(state_->mutex);
        state_->readers[d].dropped = true;
    }
    state_->changed.notify_all();
}

bool Feed::waiting(std::size_t d) const {
    std::lock_guard lock(state_->mutex);
    return state_->readers[d].waiting;
}

bool Feed::lagging(std::size_t d) const {
    std::lock_guard lock(state_->mutex);
    return state_->readers[d].lagging;
}

}  // namespace helper
