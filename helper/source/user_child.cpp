#include "helper/source/user_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/subprocess.h"
#include "helper/stop.h"

namespace helper {
namespace {

/// The child's ends of the socket pair carry the bulk of a write: room for a few MiB in flight
/// keeps the child reading while the helper writes to the disk. Root may set more than the
/// system's default limit; a smaller buffer still works.
constexpr int kSocketBuffer = 8 << 20;

void enlargeBuffers(int ours, int theirs) {
    int size = kSocketBuffer;
    if (::setsockopt(theirs, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (::setsockopt(ours, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(ours, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

/// In the forked child: the socket at 3, `keep` at 4, 5, ..., /dev/null at 0 and 1, nothing
/// else. False when a descriptor cannot be moved.
bool arrangeDescriptors(int socket, const std::vector<int>& keep) {
    // Move everything above the range first so that dup2 never overwrites one still needed.
    const int above = 4 + static_cast<int>(keep.size()) + 16;
    std::vector<int> moved;
    for (int fd : std::vector<int>{socket}) {
        moved.push_back(::fcntl(fd, F_DUPFD, above));
    }
    for (int fd : keep) {
        moved.push_back(::fcntl(fd, F_DUPFD, above));
    }
    for (std::size_t i = 0; i < moved.size(); ++i) {
        int target = 3 + static_cast<int>(i);
        if (moved[i] < 0 || ::dup2(moved[i], target) != target) {
            return false;
        }
    }
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) != 0 || ::dup2(null, 1) != 1) {
        return false;
    }
    return ::syscall(SYS_close_range, 3 + moved.size(), ~0U, 0) == 0;
}

[[noreturn]] void runChild(int socket, const std::vector<int>& keep,
                           const std::optional<User>& user, pid_t parent,
                           const UserChild::Body& body) {
    // The helper's handlers write into its stop event, whose number may be reused here.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(sig, SIG_DFL);
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (!arrangeDescriptors(socket, keep)) {
        ::_exit(120);
    }
    if (user && !becomeUser(*user)) {
        ::_exit(121);
    }
    // Set after the ids changed (a change of ids clears it); the helper may have died already.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
        ::_exit(122);
    }
    std::vector<int> kept;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        kept.push_back(4 + static_cast<int>(i));
    }
    int status = 123;
    try {
        status = body(3, kept);
    } catch (...) {
    }
    ::_exit(status);
}

}  // namespace

std::expected<void, int> becomeNobody() {
    constexpr id_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<UserChild, std::string> UserChild::start(const std::optional<User>& user,
                                                       const std::vector<int>& keep, Body body) {
    int socks[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) != 0) {
        return std::unexpected("cannot create a socket: " + errnoText(errno));
    }
    base::Fd ours(socks[0]);
    base::Fd theirs(socks[1]);
    enlargeBuffers(ours.get(), theirs.get());
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected("cannot start a process: " + errnoText(errno));
    }
    if (pid == 0) {
        runChild(theirs.get(), keep, user, parent, body);
    }
    theirs.reset();
    base::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return UserChild(pid, std::move(ours), std::move(pidfd));
}

UserChild::UserChild(UserChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      socket_(std::move(other.socket_)),
      pidfd_(std::move(other.pidfd_)) {}

UserChild& UserChild::operator=(UserChild&& other) noexcept {
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, -1);
        socket_ = std::move(other.socket_);
        pidfd_ = std::move(other.pidfd_);
    }
    return *this;
}

UserChild::~UserChild() {
    end();
}

std::expected<void, ChildError> UserChild::waitFor(short events) {
    for (;;) {
        pollfd fds[2] = {{socket_.get(), events, 0}, {stopFd(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(ChildError{ChildEnd::failed, errno});
        }
        if (fds[1].revents != 0 || stopRequested()) {
            return std::unexpected(ChildError{ChildEnd::stopped});
        }
        if (fds[0].revents != 0) {
            return {};
        }
    }
}

std::expected<void, ChildError> UserChild::read(void* buf, std::size_t length) {
    auto* p = static_cast<char*>(buf);
    while (length > 0) {
        if (auto w = waitFor(POLLIN); !w) {
            return w;
        }
        ssize_t n = ::recv(socket_.get(), p, length, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(
                ChildError{errno == ECONNRESET ? ChildEnd::closed : ChildEnd::failed, errno});
        }
        if (n == 0) {
            return std::unexpected(ChildError{ChildEnd::closed});
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, ChildError> UserChild::write(const void* buf, std::size_t length) {
    const auto* p = static_cast<const char*>(buf);
    while (length > 0) {
        if (auto w = waitFor(POLLOUT); !w) {
            return w;
        }
        ssize_t n = ::send(socket_.get(), p, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(ChildError{
                errno == EPIPE || errno == ECONNRESET ? ChildEnd::closed : ChildEnd::failed,
                errno});
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string UserChild::end(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return {};
    }
    socket_.reset();  // the child reads end of file and finishes
    int status = 0;
    auto reaped = [&](int flags) {
        pid_t r;
        while ((r = ::waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {
        }
        return r == pid_ || (r < 0 && errno == ECHILD);
    };
    auto waitExit = [&](std::chrono::milliseconds within) {
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            while (::poll(&p, 1, static_cast<int>(within.count())) < 0 && errno == EINTR) {
            }
            return reaped(WNOHANG);
        }
        // Without pidfd_open (kernels before 5.3): look every 10 ms.
        for (auto left = within; left.count() > 0; left -= std::chrono::milliseconds(10)) {
            if (reaped(WNOHANG)) {
                return true;
            }
            ::usleep(10000);
        }
        return reaped(WNOHANG);
    };
    // A child that is still busy (splitting, reading) when the job ends early is told to stop.
    bool done = waitExit(std::chrono::milliseconds(stopRequested() ? 0 : 200));
    if (!done) {
        ::kill(pid_, SIGTERM);
        done = waitExit(grace);
    }
    if (!done) {
        ::kill(pid_, SIGKILL);
        reaped(0);
    }
    pid_ = -1;
    pidfd_.reset();
    return base::describeWaitStatus(status);
}

}  // namespace helper
