// Who asked for the job, and taking on that user's rights.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <vector>

#include "helper/failure.h"

namespace helper {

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

/// Makes the calling process `user` entirely and for good: its supplementary groups, then the
/// real, effective and saved group and user ids (FUSE mounts such as sshfs, GVfs or the
/// document portal check all three). Only for a forked child: there is no way back. The errno
/// value on failure.
std::expected<void, int> becomeUser(const User& user);

/// In a child started without a user (root asked for the job itself): gives up root for the
/// unprivileged `nobody` (65534) once what needed root's rights is open. errno on failure.
std::expected<void, int> becomeNobody();

}  // namespace helper
