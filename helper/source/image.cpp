#include "helper/source/image.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace helper {
namespace {

std::unexpected<Failure> badImage(const std::string& path, const std::string& why) {
    return fail(ExitCode::badImage, "cannot use image " + path + ": " + why);
}

/// What openRegular found besides the descriptor.
struct Opened {
    std::uint64_t size = 0;
    dev_t device = 0;
};

/// The open itself, with the calling process's rights. Error text on failure.
std::expected<std::pair<Fd, Opened>, std::string> openRegular(const std::string& path) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return std::unexpected(errnoText(errno));
    }
    if (S_ISDIR(before.st_mode)) {
        return std::unexpected("it is a directory");
    }
    if (!S_ISREG(before.st_mode)) {
        return std::unexpected("it is not a regular file");
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino) {
        return std::unexpected("it changed while it was being opened");
    }
    if (st.st_size <= 0) {
        return std::unexpected("it is empty");
    }
    // sysfs and proc files claim a size their contents do not have: the last byte must be
    // there and nothing after it.
    char probe[2];
    if (::pread(fd.get(), probe, 2, st.st_size - 1) != 1) {
        return std::unexpected("its contents do not match its size of " +
                               std::to_string(st.st_size) + " bytes (not an image file)");
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::pair{std::move(fd), Opened{static_cast<std::uint64_t>(st.st_size), st.st_dev}};
}

/// The child's answer: what it found, and the error text when `ok` is false.
struct Answer {
    bool ok = false;
    Opened opened;
    char error[512] = {};
};

/// Runs in the forked child: becomes `user` entirely, opens, sends the answer (with the
/// descriptor on success) over `sock`, and never returns.
[[noreturn]] void openAsUser(const std::string& path, const User& user, int sock) {
    Answer answer;
    std::optional<Fd> fd;
    if (auto became = becomeUser(user); !became) {
        std::snprintf(answer.error, sizeof answer.error, "cannot take on the rights of user %u: %s",
                      static_cast<unsigned>(user.uid), errnoText(became.error()).c_str());
    } else if (auto opened = openRegular(path); !opened) {
        std::snprintf(answer.error, sizeof answer.error, "%s", opened.error().c_str());
    } else {
        answer.ok = true;
        answer.opened = opened->second;
        fd = std::move(opened->first);
    }
    iovec iov{&answer, sizeof answer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        int raw = fd->get();
        std::memcpy(CMSG_DATA(c), &raw, sizeof raw);
    }
    while (::sendmsg(sock, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

/// Forks a child that opens `path` as `user` and receives its descriptor.
std::expected<std::pair<Fd, Opened>, std::string> openInChild(const std::string& path,
                                                              const User& user) {
    int socks[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socks) != 0) {
        return std::unexpected("cannot create a socket: " + errnoText(errno));
    }
    Fd ours(socks[0]);
    Fd theirs(socks[1]);
    pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected("cannot start a process: " + errnoText(errno));
    }
    if (pid == 0) {
        ours.reset();
        openAsUser(path, user, theirs.get());
    }
    theirs.reset();

    Answer answer;
    iovec iov{&answer, sizeof answer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = ::recvmsg(ours.get(), &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Fd fd;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int raw = -1;
            std::memcpy(&raw, CMSG_DATA(c), sizeof raw);
            fd.reset(raw);
        }
    }
    if (n != static_cast<ssize_t>(sizeof answer)) {
        return std::unexpected("the process opening it as the requesting user failed");
    }
    if (!answer.ok || !fd) {
        answer.error[sizeof answer.error - 1] = '\0';
        return std::unexpected(std::string(answer.error));
    }
    return std::pair{std::move(fd), answer.opened};
}

}  // namespace

Result<ImageSource> openImage(const std::string& path, const std::optional<User>& user,
                              dev_t* device) {
    auto opened = user && user->uid != ::geteuid() ? openInChild(path, *user) : openRegular(path);
    if (!opened) {
        return badImage(path, opened.error());
    }
    if (device) {
        *device = opened->second.device;
    }
    return ImageSource{std::move(opened->first), opened->second.size, path};
}

}  // namespace helper
