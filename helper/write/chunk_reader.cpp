#include "helper/write/chunk_reader.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/fd.h"
#include "helper/stop.h"

namespace helper {

Ring::Ring(std::size_t slots) {
    for (std::size_t i = 0; i < slots; ++i) {
        slots_.emplace_back(kChunkSize + kMaxBlockSize, kMaxBlockSize);
    }
}

/// Everything the reading thread touches: owned by it and the reader together, so that a
/// reader left behind never reaches freed memory.
struct ChunkReader::State {
    State(ReadPlan p, SharedRing r) : plan(std::move(p)), ring(std::move(r)) {}

    /// Wakes the consumer's poll(); the counter only has to be non-zero.
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(ready.get(), &one, sizeof one);
    }

    const ReadPlan plan;
    const SharedRing ring;
    base::Fd ready{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex mutex;
    std::condition_variable released;  // the consumer let go of a slot, or the reader must end
    std::size_t filled = 0;            // extents read so far
    std::size_t taken = 0;             // extents the consumer is done with
    std::optional<Failure> failure;
    bool stop = false;  // the reader must end
    bool done = false;  // the reading thread has ended
};

ChunkReader::ChunkReader(ReadPlan plan, SharedRing ring)
    : state_(std::make_shared<State>(std::move(plan), std::move(ring))) {
    if (!state_->ready) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    thread_ = std::thread([state = state_] {
        try {
            readAll(*state);
        } catch (const std::exception& e) {
            // An exception must not end the process from this thread: it is the read's failure.
            std::lock_guard lock(state->mutex);
            state->failure = Failure{ExitCode::internalError, state->plan.what + ": " + e.what()};
        }
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->signal();
    });
}

namespace {

/// Waits for `ready` or a stop; false once a stop was asked for.
bool waitForReader(int ready) {
    pollfd fds[2] = {{ready, POLLIN, 0}, {stopFd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(ready, &count, sizeof count);
    return !stopRequested();
}

}  // namespace

void ChunkReader::readAll(State& s) {
    for (std::size_t i = 0; i < s.plan.extents.size(); ++i) {
        {
            std::unique_lock lock(s.mutex);
            s.released.wait(lock, [&] { return s.stop || i - s.taken < s.ring->slots(); });
            if (s.stop) {
                return;
            }
        }
        const Extent e = s.plan.extents[i];
        auto got =
            s.plan.source->read(s.ring->slot(i), roundUp(e.length, s.plan.roundTo), e.offset);
        std::lock_guard lock(s.mutex);
        if (s.stop) {
            return;  // the caller is done, or has left this reader behind
        }
        if (!got || *got < e.length) {
            const std::string at = std::to_string(e.offset + (got ? *got : 0));
            const std::string why = got ? s.plan.shortText : got.error();
            s.failure =
                Failure{ExitCode::writeError, s.plan.what + " failed at byte " + at + ": " + why};
            // Its code, by what was read: "reading image X" or "reading DEVICE".
            constexpr std::string_view image = "reading image ", device = "reading ";
            if (s.plan.what.starts_with(image)) {
                s.failure->coded = {
                    codes::imageReadFailedAt,
                    {{"image", s.plan.what.substr(image.size())}, {"offset", at}, {"detail", why}}};
            } else if (s.plan.what.starts_with(device)) {
                s.failure->coded = {codes::driveReadFailed,
                                    {{"drive", s.plan.what.substr(device.size())},
                                     {"offset", at},
                                     {"detail", why}}};
            }
            return;
        }
        s.filled = i + 1;
        s.signal();
    }
}

ChunkReader::~ChunkReader() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->released.notify_all();
    state_->plan.source->cancel();  // a read waiting on a stream ends
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) {
                break;
            }
        }
        if (!waitForReader(state_->ready.get())) {
            // A read that does not return (a stalled file system) must not hold up the stop.
            thread_.detach();
            return;
        }
    }
    thread_.join();
}

Result<std::byte*> ChunkReader::acquire(std::size_t i) {
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->filled > i) {
                return state_->ring->slot(i);
            }
            if (state_->failure) {
                return std::unexpected(*state_->failure);
            }
        }
        if (!waitForReader(state_->ready.get())) {
            return stopped(stopSignal(), state_->plan.whenStopped);
        }
    }
}

void ChunkReader::release(std::size_t i) {
    {
        std::lock_guard lock(state_->mutex);
        state_->taken = i + 1;
    }
    state_->released.notify_all();
}

}  // namespace helper
