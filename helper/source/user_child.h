// A child process with the requesting user's rights that stays alive and talks with the helper
// over a stream socket: it reads and decodes what the user may read, the helper only receives
// bytes. Every wait on it also watches the stop event (stop.h), so a stop never waits on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "helper/source/user.h"

namespace helper {

/// Why a wait on the child ended without what was asked.
enum class ChildEnd {
    stopped,  ///< a stop was asked for (stop.h)
    closed,   ///< the child closed its end: it exited or died
    failed,   ///< the socket failed (errno in `err`)
};

struct ChildError {
    ChildEnd end;
    int err = 0;
};

/// The helper's side of such a child. Ending it (destructor or end()) shuts the socket, asks the
/// child to stop (SIGTERM), waits for it a bounded time and kills it (SIGKILL) if it has not
/// exited: a child never outlives the job, and the job never hangs on one.
class UserChild {
  public:
    /// What the child runs: its socket is `socket`, the kept descriptors are `kept` (in the
    /// order given), its return value is its exit status.
    using Body = std::function<int(int socket, const std::vector<int>& kept)>;

    /// Forks a child that keeps only its end of the socket pair, `keep` (renumbered from 4 on),
    /// and standard error (standard input and output become /dev/null, so it never writes into
    /// the helper's progress lines); restores the default action of the stop signals; takes on
    /// all of `user`'s ids (without a user it stays as it is: `body` drops what it must); asks
    /// the kernel for SIGTERM when the helper dies; and runs `body`. Only call it while the
    /// helper has a single thread. Error text when the fork or the socket fails.
    static std::expected<UserChild, std::string> start(const std::optional<User>& user,
                                                       const std::vector<int>& keep, Body body);

    UserChild(UserChild&& other) noexcept;
    UserChild& operator=(UserChild&& other) noexcept;
    UserChild(const UserChild&) = delete;
    UserChild& operator=(const UserChild&) = delete;
    ~UserChild();

    pid_t pid() const { return pid_; }

    /// Reads exactly `length` bytes, waiting as long as the child takes unless a stop comes.
    std::expected<void, ChildError> read(void* buf, std::size_t length);

    /// Writes all `length` bytes (stop-aware like read).
    std::expected<void, ChildError> write(const void* buf, std::size_t length);

    /// Shuts the socket, waits up to `grace` for the child to exit, then kills it; its exit as
    /// base::describeWaitStatus tells it ("exit status 0"). Once only; later calls return "".
    std::string end(std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    UserChild(pid_t pid, base::Fd socket, base::Fd pidfd)
        : pid_(pid), socket_(std::move(socket)), pidfd_(std::move(pidfd)) {}
    std::expected<void, ChildError> waitFor(short events);

    pid_t pid_ = -1;
    base::Fd socket_;
    base::Fd pidfd_;
};

/// In a child started without a user (root asked for the job itself): gives up root for the
/// unprivileged `nobody` (65534) once what needed root's rights is open. errno on failure.
std::expected<void, int> becomeNobody();

}  // namespace helper
