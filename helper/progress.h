// "PROGRESS:N" lines over the whole job.
#pragma once

#include <cstdint>
#include <string>

namespace helper {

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

  private:
    void emit(int percent);
    void line(const char* text, int n);

    int fd_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    int base_ = 0;  ///< the percentage units start counting from
    int last_ = -1;
};

}  // namespace helper
