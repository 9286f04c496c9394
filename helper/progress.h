// "PROGRESS:N" lines over the whole job.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace helper {

/// A job's speed and time left, from the work units it has done (a byte written, read or
/// compared is one unit) out of those it has to do: "RATE:<units per second> <seconds left>".
class RateMeter {
  public:
    using Clock = std::chrono::steady_clock;

    struct Rate {
        std::uint64_t perSecond;
        std::int64_t secondsLeft;  ///< -1 while not known
    };

    /// The rate once at least a second has passed since the last one given (or since the first
    /// sample): units over that time, and the time the units left take at that pace (-1 while
    /// no unit was done). nullopt between.
    std::optional<Rate> sample(std::uint64_t done, std::uint64_t total, Clock::time_point now);

    /// "RATE:<per second> <seconds left>" (no line end).
    static std::string line(const Rate& rate);

  private:
    std::optional<Clock::time_point> since_;
    std::uint64_t doneThen_ = 0;
};

/// Counts work units done out of a fixed total and writes "PROGRESS:N\n" to `fd` each time the
/// whole percentage changes. Stays below 100 until finish(). Each line is one write(2), so it is
/// flushed at once; a failed write (reader gone: EPIPE) is ignored and the job goes on.
/// Not thread-safe: one thread reports.
class Progress {
  public:
    /// `fd` < 0 reports nothing.
    Progress(int fd, std::uint64_t totalUnits);

    void start();  ///< prints PROGRESS:0 (once)
    void advance(std::uint64_t units);
    /// From now on, `totalUnits` more units take the bar from where it is to 100 (a job whose
    /// size was learnt part-way, after counting a compressed image).
    void rebase(std::uint64_t totalUnits);
    void finish();  ///< prints PROGRESS:100
    /// Prints "PHASE:<word>": the job enters that phase (format, write, flush, verify, ...).
    void phase(const char* word);
    /// Prints `text` as a line of its own (e.g. "EJECT:done"), at once.
    void line(const std::string& text);
    int percent() const { return last_; }
    /// `watch` is told the units done and the percentage after every advance() and finish(),
    /// on the thread that calls them (a drive of a several-drive burn, whose lines the job
    /// prints itself).
    void observe(std::function<void(std::uint64_t done, int percent)> watch) {
        watch_ = std::move(watch);
    }
    /// From start() on, also prints "RATE:<units per second> <seconds left>" lines over the
    /// units (RateMeter), at most once a second, as units are done.
    void showRate() { rate_.emplace(); }

  private:
    void emit(int percent);
    void line(const char* text, int n);

    int fd_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    int base_ = 0;  ///< the percentage units start counting from
    int last_ = -1;
    std::function<void(std::uint64_t, int)> watch_;
    std::optional<RateMeter> rate_;
};

}  // namespace helper
