#include "helper/source/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "helper/failure.h"
#include "helper/stop.h"

namespace helper {
namespace {

/// The stream's pipe holds 1 MiB: the child decodes ahead while the writer waits on the disk.
constexpr int kPipeSize = 1 << 20;

/// The two ends of a conversation with the child: a message socket (ours, the child's) and the
/// stream it writes (our read end, its write end), each closed on exec.
struct Channel {
    Fd ours, theirs, readEnd, writeEnd;

    static std::expected<Channel, std::string> make() {
        int socks[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socks) != 0) {
            return std::unexpected("cannot create a socket: " + errnoText(errno));
        }
        Fd ours(socks[0]), theirs(socks[1]);
        int pipes[2];
        if (::pipe2(pipes, O_CLOEXEC) != 0) {
            return std::unexpected("cannot create a pipe: " + errnoText(errno));
        }
        Fd readEnd(pipes[0]), writeEnd(pipes[1]);
        ::fcntl(writeEnd.get(), F_SETPIPE_SZ, kPipeSize);  // a smaller pipe only costs speed
        return Channel{std::move(ours), std::move(theirs), std::move(readEnd), std::move(writeEnd)};
    }
};

/// How long a killed child may take to end before it is left behind.
constexpr int kKillGraceMs = 1000;

// One socket record: 4 + 4 + 8 + 8 + 1000 = 1024 bytes, with no padding. Both ends are the same
// program after a fork, so layout and byte order agree. The text has no terminator; `textLength`
// tells how much of it counts.
struct Wire {
    std::uint32_t kind;
    std::uint32_t textLength;
    std::uint64_t a, b;
    char text[1000];
};

/// Waits until `fd` is readable (or writable, with POLLOUT) or a stop is asked for; false on a
/// stop.
bool waitReadable(int fd, short events = POLLIN) {
    // The stop is looked at before and after the poll, so it wins even when `fd` is ready at the
    // same moment.
    pollfd fds[2] = {{fd, events, 0}, {stopFd(), POLLIN, 0}};
    for (;;) {
        if (stopRequested()) {
            return false;
        }
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            return false;
        }
        return true;  // readable, hung up, or poll failed: the read that follows tells
    }
}

[[noreturn]] void runChild(const std::optional<User>& user, const UserChild::Work& work, int data,
                           int control, pid_t parent) {
    detachStopInChild();
    // Nothing the child prints may reach the helper's progress output.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
    }
    ChildChannel channel(data, control);
    if (user) {
        if (auto became = becomeUser(*user); !became) {
            channel.send(UINT32_MAX, 0, 0,
                         "cannot take on the rights of user " + std::to_string(user->uid) + ": " +
                             errnoText(became.error()));
            ::_exit(0);
        }
    }
    // Set after the change of ids, which clears it; the parent may have died before.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(1);
    }
    ::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(sig, SIG_DFL);
    }
    try {
        work(channel);
    } catch (const std::exception& e) {
        channel.send(UINT32_MAX, 0, 0, std::string("internal error: ") + e.what());
    }
    ::_exit(0);
}

/// Receives one message from `socket` into `message`; false when none came whole. Without
/// `takeDescriptor` there is no room for a descriptor: the kernel drops any sent along (it only
/// releases its reference, which never waits on the file's server as a close does).
bool receiveWire(int socket, ChildMessage& message, bool takeDescriptor) {
    Wire wire{};
    iovec iov{&wire, sizeof wire};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (takeDescriptor) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    ssize_t n;
    while ((n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    message.fd.reset();
    for (cmsghdr* c = takeDescriptor ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int raw = -1;
            std::memcpy(&raw, CMSG_DATA(c), sizeof raw);
            message.fd.reset(raw);
        }
    }
    if (n != static_cast<ssize_t>(sizeof wire)) {
        return false;
    }
    message.kind = wire.kind;
    message.a = wire.a;
    message.b = wire.b;
    message.text.assign(wire.text, std::min<std::size_t>(wire.textLength, sizeof wire.text));
    return true;
}

}  // namespace

bool ChildChannel::receive(ChildMessage& message, bool takeDescriptor) {
    return receiveWire(control_, message, takeDescriptor);
}

bool ChildChannel::send(std::uint32_t kind, std::uint64_t a, std::uint64_t b,
                        const std::string& text, int fd) {
    Wire wire{};
    wire.kind = kind;
    wire.a = a;
    wire.b = b;
    wire.textLength = static_cast<std::uint32_t>(std::min(text.size(), sizeof wire.text));
    std::memcpy(wire.text, text.data(), wire.textLength);
    iovec iov{&wire, sizeof wire};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Control data is attached only when there is a descriptor to pass. The kernel puts its own
    // reference in the message, so the caller still owns and closes `fd`.
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    // MSG_NOSIGNAL turns a vanished peer into an error return, which matters for the early failure
    // message sent before SIGPIPE is ignored.
    while ((n = ::sendmsg(control_, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof wire);
}

// Blocks while the pipe is full and goes on after partial writes. It relies on runChild having
// ignored SIGPIPE, so that a closed read end shows up as a false result instead of ending the
// process.
bool ChildChannel::write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(data_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void ChildChannel::closeStream() {
    if (data_ >= 0) {
        ::close(data_);
        // Marks the stream closed, so a second call cannot close a descriptor number that has
        // since been reused.
        data_ = -1;
    }
}

std::expected<UserChild, std::string> UserChild::start(const std::optional<User>& user, Work work) {
    auto ends = Channel::make();
    if (!ends) {
        return std::unexpected(ends.error());
    }
    auto& [ours, theirs, readEnd, writeEnd] = *ends;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected("cannot start a process: " + errnoText(errno));
    }
    if (pid == 0) {
        ours.reset();
        readEnd.reset();
        runChild(user, work, writeEnd.release(), theirs.release(), parent);
    }
    return UserChild(pid, std::move(readEnd), std::move(ours));
}

std::expected<UserChild, std::string> UserChild::openStream(std::uint32_t kind) {
    auto ends = Channel::make();
    if (!ends) {
        return std::unexpected(ends.error());
    }
    auto& [ours, theirs, readEnd, writeEnd] = *ends;
    // Our own ends go only to the child, which holds its copies once the messages are sent.
    ChildChannel out(-1, control_.get());
    if (!out.send(kind, 0, 0, {}, theirs.get()) || !out.send(kind, 1, 0, {}, writeEnd.get())) {
        return std::unexpected(std::string("the process reading it as the requesting user ended"));
    }
    return UserChild(-1, std::move(readEnd), std::move(ours));
}

UserChild::UserChild(UserChild&& other) noexcept
    : pid_(other.pid_.exchange(-1)),
      data_(std::move(other.data_)),
      control_(std::move(other.control_)),
      graceMs_(other.graceMs_) {}

UserChild::~UserChild() {
    kill();
}

UserChild::Wait UserChild::next(ChildMessage& message, bool takeDescriptor) {
    if (!waitReadable(control_.get())) {
        kill();
        return Wait::stopped;
    }
    return receiveWire(control_.get(), message, takeDescriptor) ? Wait::ok : Wait::closed;
}

UserChild::Wait UserChild::tell(std::uint32_t kind, std::uint64_t a, std::uint64_t b) {
    // Waits for room first, so a child that does not read its messages cannot hold the parent past
    // a stop.
    if (!waitReadable(control_.get(), POLLOUT)) {
        kill();
        return Wait::stopped;
    }
    Wire wire{};
    wire.kind = kind;
    wire.a = a;
    wire.b = b;
    ssize_t n;
    while ((n = ::send(control_.get(), &wire, sizeof wire, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof wire) ? Wait::ok : Wait::closed;
}

std::expected<std::size_t, int> UserChild::read(void* buf, std::size_t len) {
    for (;;) {
        if (!waitReadable(data_.get())) {
            kill();
            return std::unexpected(ECANCELED);
        }
        ssize_t n = ::read(data_.get(), buf, len);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        // An interrupted or not-ready read goes round again through the wait, where a stop is
        // checked anew.
        if (errno != EINTR && errno != EAGAIN) {
            return std::unexpected(errno);
        }
    }
}

void UserChild::kill() {
    const pid_t pid = pid_.exchange(-1);
    if (pid <= 0) {
        return;
    }
    if (graceMs_ > 0) {
        endGently(pid);
    }
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ::kill(pid, SIGKILL);
    if (pidfd) {
        // A killed child ends at once, unless its end waits in the kernel for a file server:
        // closing a file on the user's FUSE mount waits, uninterruptibly, for its answer. It
        // is then left, not reaped; the helper's exit hands it over to init.
        pollfd ended{pidfd.get(), POLLIN, 0};
        int n;
        while ((n = ::poll(&ended, 1, kKillGraceMs)) < 0 && errno == EINTR) {
        }
        if (n == 0) {
            return;
        }
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::optional<int> UserChild::reap() {
    const pid_t pid = pid_.load();
    if (pid <= 0) {
        return 0;
    }
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if ((pidfd && !waitReadable(pidfd.get())) || stopRequested()) {
        kill();
        return std::nullopt;
    }
    int status = 0;
    if (pid_t mine = pid_.exchange(-1); mine > 0) {
        while (::waitpid(mine, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return status;
}

// A child given a grace: asked to end, then waited for without regard to a stop (there is one
// already, as a rule), for at most the grace.
void UserChild::endGently(pid_t pid) const {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);  // its user may have stopped it: it must run to end itself
    if (!pidfd) {
        return;
    }
    pollfd fds{pidfd.get(), POLLIN, 0};
    while (::poll(&fds, 1, graceMs_) < 0 && errno == EINTR) {
    }
}

}  // namespace helper
