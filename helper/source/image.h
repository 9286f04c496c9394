// Who asked for the job, and opening IMAGE with that user's rights.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "helper/failure.h"

namespace helper {

using base::Fd;

/// The image: an open regular file of `size` bytes. It owns its descriptor, so nothing else
/// holds a raw copy that could outlive it.
struct ImageSource {
    Fd fd;
    std::uint64_t size = 0;
    std::string path;  ///< for messages
};

/// The user on whose behalf the helper runs, from the password database.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  ///< supplementary groups, the primary one included
};

/// The user polkit names in PKEXEC_UID or, failing that, sudo in SUDO_UID (decimal uids);
/// nullopt when neither is set (root started the helper directly). A malformed value or an uid
/// with no user is refused (ExitCode::notRoot: the helper cannot tell whose rights to use).
Result<std::optional<User>> requestingUser(const char* pkexecUid, const char* sudoUid);

/// Opens `path` for reading with `user`'s rights: a child process takes on all of that user's
/// ids and groups (real, effective and saved, so FUSE mounts such as sshfs, GVfs or the
/// document portal let it in), opens the file, and passes the descriptor back over a Unix
/// socket. Without a user, root's own rights apply. Symbolic links are followed with those
/// rights. Refuses anything but a non-empty regular file whose bytes end exactly at its size
/// (a sysfs or proc file whose size lies) without reading it otherwise: the type is checked
/// before the open, and the open is non-blocking so a FIFO swapped in meanwhile cannot hang it.
/// `device` is set to the file's st_dev.
Result<ImageSource> openImage(const std::string& path, const std::optional<User>& user,
                              dev_t* device = nullptr);

}  // namespace helper
