// A child process that works with the requesting user's rights and hands what it makes to the
// root helper: messages (with an optional descriptor) over a socket, and a byte stream through a
// pipe; the helper may answer with messages of its own on the same socket. The root side only
// reads bytes and messages; whatever the child parses stays in it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/fd.h"
#include "helper/source/user.h"

namespace helper {

using base::Fd;

/// One message from the child. What `kind`, `a` and `b` mean is the work's own protocol.
struct ChildMessage {
    std::uint32_t kind = 0;
    std::uint64_t a = 0, b = 0;
    std::string text;
    Fd fd;  ///< a descriptor passed along with it (SCM_RIGHTS), only where one was asked for
};

/// The child's end: the write end of the stream and the message socket.
class ChildChannel {
  public:
    ChildChannel(int data, int control) : data_(data), control_(control) {}
    /// Sends one message (text cut at 1000 bytes), with `fd` if it is not -1. False when the
    /// parent is gone.
    bool send(std::uint32_t kind, std::uint64_t a = 0, std::uint64_t b = 0,
              const std::string& text = {}, int fd = -1);
    /// Writes all of `bytes` into the stream; false when the parent no longer reads it.
    bool write(std::span<const std::byte> bytes);
    /// Closes the stream: the parent reads its end.
    void closeStream();
    /// Waits for the parent's next message (UserChild::tell); false once the parent closed its
    /// end (it has what it wanted, or has gone). Only with `takeDescriptor` is a descriptor sent
    /// along with it (UserChild::openStream) taken.
    bool receive(ChildMessage& message, bool takeDescriptor = false);

  private:
    int data_, control_;
};

/// The parent's end of a running child. The child took on all of the user's ids (when a user is
/// given), dies with the parent, cannot write to the helper's standard output, and runs `work`
/// then exits. Destroying the value kills (SIGKILL) and reaps a child still running: it runs as
/// the user, so it is the helper's to kill. Every wait polls stopFd(): a stop ends it at once.
class UserChild {
  public:
    using Work = std::function<void(ChildChannel&)>;

    /// Forks the child; the error text when it cannot (no process, no pipe).
    static std::expected<UserChild, std::string> start(const std::optional<User>& user, Work work);

    UserChild(UserChild&& other) noexcept;
    UserChild& operator=(UserChild&&) = delete;
    UserChild(const UserChild&) = delete;
    ~UserChild();

    enum class Wait { ok, stopped, closed };
    /// Waits for the next message. `closed`: the child ended without sending one more. Only with
    /// `takeDescriptor` is a descriptor sent along with it taken (into `message.fd`); otherwise
    /// the kernel drops it, so this process never holds, and never has to close, a file the
    /// child chose: closing a file on a FUSE mount waits for its server.
    Wait next(ChildMessage& message, bool takeDescriptor = false);

    /// Reads up to `len` bytes of the stream: the count (0 at its end), or the errno value;
    /// ECANCELED when a stop was asked for meanwhile (the child is then killed).
    std::expected<std::size_t, int> read(void* buf, std::size_t len);

    /// Sends the child a message (ChildChannel::receive). `closed` when it is gone.
    Wait tell(std::uint32_t kind, std::uint64_t a = 0, std::uint64_t b = 0);

    /// A second channel to the same child, made here and handed over in two messages of `kind`
    /// (a = 0: the child's end of a new message socket; a = 1: the write end of a new stream),
    /// which the child takes with ChildChannel::receive(m, true). The value is that channel's
    /// parent end: next(), read() and tell() as for the child's first one; it owns no process
    /// (kill() does nothing), the child ends with the value it came from. The error text when
    /// it cannot be made or the child is gone.
    std::expected<UserChild, std::string> openStream(std::uint32_t kind);

    /// Kills the child if it still runs, and reaps it; one that has not ended a second after
    /// SIGKILL (its exit waits in the kernel, as when it closes a file on a FUSE mount whose
    /// server does not answer) is left behind, unreaped, so that nothing waits on the user's
    /// server. Safe to call twice.
    void kill();
    /// From now on kill() first sends SIGTERM and gives the child up to `ms` milliseconds to
    /// end by itself (a child that must remove files of the user's it made), then SIGKILL.
    void setGrace(int ms) { graceMs_ = ms; }
    /// Waits for the child to end by itself; its wait status, or nullopt when a stop came first
    /// (the child is then killed).
    std::optional<int> reap();

  private:
    UserChild(pid_t pid, Fd data, Fd control)
        : pid_(pid), data_(std::move(data)), control_(std::move(control)) {}
    /// SIGTERM, then waits up to graceMs_ for `pid` to end.
    void endGently(pid_t pid) const;
    /// -1 once reaped. Atomic: the writer's read-ahead thread kills the child on a stop while
    /// the main thread may tear it down.
    std::atomic<pid_t> pid_{-1};
    Fd data_, control_;
    int graceMs_ = 0;
};

}  // namespace helper
