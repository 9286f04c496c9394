/*
 * Opens the image with the file-access rights of the user who asked for the burn. requestingUser
 * turns the PKEXEC_UID text into a uid; openImage passes it to a UserRights guard and calls
 * openRegular while that guard is alive. Permissions are checked at the open, so the descriptor
 * stays usable after the guard has gone back to root. The switch affects the whole process, so
 * work that needs root must not run during it.
 */
#include "image.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace helper {
namespace {

std::unexpected<Failure> badImage(const std::string& path, const std::string& why) {
    return fail(ExitCode::badImage, "cannot use image " + path + ": " + why);
}

/// Takes on a user's file-access rights (effective ids and groups) for its lifetime.
class UserRights {
  public:
    explicit UserRights(uid_t uid) : uid_(uid) {}
    UserRights(const UserRights&) = delete;
    UserRights& operator=(const UserRights&) = delete;

    /// Error text on failure, rights unchanged.
    std::optional<std::string> enter() {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        int err = getpwuid_r(uid_, &pw, buf.data(), buf.size(), &found);
        if (err != 0 || found == nullptr) {
            return "no user with id " + std::to_string(uid_);
        }
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        // When the array is too small the call fails and puts the needed number in count, so a
        // user in 70 groups succeeds on the second pass.
        while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
        }
        groups.resize(static_cast<std::size_t>(count));

        int saved = getgroups(0, nullptr);
        savedGroups_.resize(static_cast<std::size_t>(std::max(saved, 0)));
        if (saved < 0 || getgroups(saved, savedGroups_.data()) < 0) {
            return std::string("cannot read the helper's groups: ") + errnoText(errno);
        }
        savedGid_ = getegid();
        // Groups and gid must be switched first: setting them takes root's privilege, which
        // seteuid gives up.
        if (setgroups(groups.size(), groups.data()) != 0 || setegid(pw.pw_gid) != 0 ||
            seteuid(uid_) != 0) {
            // Kept before restore(), whose own system calls may overwrite errno.
            int e = errno;
            restore();
            return "cannot take on the rights of user " + std::to_string(uid_) + ": " +
                   errnoText(e);
        }
        entered_ = true;
        return std::nullopt;
    }

    ~UserRights() {
        // A failed enter() has already restored whatever it changed.
        if (entered_) {
            restore();
        }
    }

  private:
    void restore() {
        // Root's saved set-user-ID makes these always possible; if they fail, the process must
        // not go on with mixed rights.
        if (seteuid(0) != 0 || setegid(savedGid_) != 0 ||
            setgroups(savedGroups_.size(), savedGroups_.data()) != 0) {
            std::fputs("vantelio-helper: cannot return to root's rights\n", stderr);
            std::abort();
        }
    }

    uid_t uid_;
    gid_t savedGid_ = 0;
    std::vector<gid_t> savedGroups_;
    bool entered_ = false;
};

Result<ImageSource> openRegular(const std::string& path) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return badImage(path, errnoText(errno));
    }
    // The type is tested before the open because merely opening a device or a FIFO can block or
    // have side effects.
    if (S_ISDIR(before.st_mode)) {
        return badImage(path, "it is a directory");
    }
    if (!S_ISREG(before.st_mode)) {
        return badImage(path, "it is not a regular file");
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return badImage(path, errnoText(errno));
    }
    struct stat st {};
    // Equal device and inode numbers show that the descriptor belongs to the file checked above,
    // not to one swapped in under the same path.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino) {
        return badImage(path, "it changed while it was being opened");
    }
    if (st.st_size <= 0) {
        return badImage(path, "it is empty");
    }
    // Non-blocking mode was only needed to keep the open from hanging.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return ImageSource{std::move(fd), static_cast<std::uint64_t>(st.st_size), path};
}

}  // namespace

Result<std::optional<uid_t>> requestingUser(const char* pkexecUid) {
    if (pkexecUid == nullptr) {
        return std::nullopt;
    }
    std::string_view s(pkexecUid);
    std::uint32_t uid = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), uid);
    // 4294967295 is (uid_t)-1, which is not a valid user id.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
        uid == static_cast<std::uint32_t>(-1)) {
        return fail(ExitCode::badImage,
                    "cannot tell who asked for the burn: PKEXEC_UID is \"" + std::string(s) + "\"");
    }
    return static_cast<uid_t>(uid);
}

Result<ImageSource> openImage(const std::string& path, std::optional<uid_t> user) {
    if (!user || *user == geteuid()) {
        return openRegular(path);
    }
    // The guard outlives the call in the return statement, so both the stat and the open run with
    // the user's rights.
    UserRights rights(*user);
    if (auto err = rights.enter()) {
        return badImage(path, *err);
    }
    return openRegular(path);
}

}  // namespace helper
