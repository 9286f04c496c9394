// Fd: the one move-only owner of a file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace base {

/// Owns one file descriptor (or none, -1) and closes it when destroyed or reset.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    /// The descriptor, or -1; still owned.
    int get() const { return fd_; }
    /// True when a descriptor is held.
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it; the caller owns it from now on.
    int release() { return std::exchange(fd_, -1); }
    /// Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);  // Linux releases the descriptor even when close reports an error
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace base
