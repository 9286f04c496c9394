/*
 * Turns counts of finished work units into PROGRESS, PHASE and RATE lines on a descriptor.
 * advance() works out the percentage for emit(), which drops repeats and passes new values to
 * line(), where the write waits beside the stop descriptor. RateMeter is sampled from start() and
 * advance(). Percentages are tracked and the watcher is called even when the descriptor is
 * negative.
 */
#include "helper/progress.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "helper/stop.h"

namespace helper {

Progress::Progress(int fd, std::uint64_t totalUnits)
    : fd_(fd), total_(std::max<std::uint64_t>(totalUnits, 1)) {}

void Progress::start() {
    if (last_ < 0) {
        emit(0);
        if (rate_) {
            rate_->sample(done_, total_, RateMeter::Clock::now());
        }
    }
}

void Progress::rebase(std::uint64_t totalUnits) {
    // The percentage reached becomes the new floor: a bar at 40 has 60 points left for the new
    // total.
    base_ = std::max(last_, 0);
    total_ = std::max<std::uint64_t>(totalUnits, 1);
    done_ = 0;
}

void Progress::advance(std::uint64_t units) {
    done_ = std::min(total_, done_ + units);
    // done_ * 100 could overflow above this total, so larger totals are divided by 100 first.
    constexpr std::uint64_t kSafe = UINT64_MAX / 100;
    auto pct = static_cast<int>(total_ <= kSafe ? done_ * 100 / total_ : done_ / (total_ / 100));
    // With base_ 40 and pct 50 this gives 40 + 50 * 60 / 100 = 70; the cap at 99 leaves 100 to
    // finish().
    emit(std::min(base_ + pct * (100 - base_) / 100, 99));
    if (rate_ && fd_ >= 0) {
        if (auto rate = rate_->sample(done_, total_, RateMeter::Clock::now())) {
            line(RateMeter::line(*rate));
        }
    }
    if (watch_) {
        watch_(done_, last_);
    }
}

void Progress::finish() {
    emit(100);
    if (watch_) {
        watch_(total_, 100);
    }
}

void Progress::emit(int percent) {
    if (percent == last_) {
        return;
    }
    // Set before the descriptor check, so percent() and the watcher work without output.
    last_ = percent;
    if (fd_ < 0) {
        return;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "PROGRESS:%d\n", percent);
    line(text, n);
}

void Progress::phase(const char* word) {
    if (fd_ < 0) {
        return;
    }
    char text[32];
    int n = std::snprintf(text, sizeof text, "PHASE:%s\n", word);
    line(text, n);
}

void Progress::line(const std::string& text) {
    if (fd_ < 0) {
        return;
    }
    std::string whole = text + "\n";
    line(whole.c_str(), static_cast<int>(whole.size()));
}

void Progress::line(const char* text, int n) {
    // A reader that stops reading must not hold the job past a stop request: the line waits
    // for room beside the stop, and is dropped once a stop was asked for and there is none.
    // Lines are a dozen bytes: a pipe with room takes them whole.
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (!(fds[0].revents & POLLOUT) && (fds[1].revents & POLLIN)) {
        return;
    }
    while (::write(fd_, text, static_cast<std::size_t>(n)) < 0 && errno == EINTR) {
    }
}

std::optional<RateMeter::Rate> RateMeter::sample(std::uint64_t done, std::uint64_t total,
                                                 Clock::time_point now) {
    if (!since_) {
        since_ = now;
        doneThen_ = done;
        return std::nullopt;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since_);
    if (elapsed < std::chrono::seconds(1)) {
        return std::nullopt;
    }
    // A count that went back, as after rebase(), gives 0 units instead of wrapping round.
    const std::uint64_t units = done > doneThen_ ? done - doneThen_ : 0;
    const auto ms = static_cast<std::uint64_t>(elapsed.count());
    // Dividing first keeps units * 1000 from overflowing: 5,000,000 units in 1500 ms give 3333 *
    // 1000 + 500 * 1000 / 1500 = 3,333,333.
    Rate rate{units / ms * 1000 + units % ms * 1000 / ms, -1};
    if (rate.perSecond > 0) {
        const std::uint64_t left = total > done ? total - done : 0;
        // Rounds up: 10 units left at 4 per second give 3 seconds.
        rate.secondsLeft = static_cast<std::int64_t>((left + rate.perSecond - 1) / rate.perSecond);
    }
    since_ = now;
    doneThen_ = done;
    return rate;
}

std::string RateMeter::line(const Rate& rate) {
    return "RATE:" + std::to_string(rate.perSecond) + " " + std::to_string(rate.secondsLeft);
}

}  // namespace helper
