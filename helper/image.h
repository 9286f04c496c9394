// Opening IMAGE with the rights of the user who asked for the burn.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "endpoints.h"
#include "failure.h"

namespace helper {

/// The user polkit names in PKEXEC_UID (a decimal uid), or nullopt when the variable is unset
/// (the helper was started by root directly). A malformed value is refused.
Result<std::optional<uid_t>> requestingUser(const char* pkexecUid);

/// Opens `path` for reading as `user` (effective uid, gid and supplementary groups switched to
/// that user's for the stat and the open, then back to root), so the helper never reads a file
/// that user could not. Symbolic links are followed with the user's rights. Refuses anything but a
/// non-empty regular file without reading it: the type is checked before the open, and the open
/// is non-blocking so a FIFO swapped in meanwhile cannot hang it.
Result<ImageSource> openImage(const std::string& path, std::optional<uid_t> user);

}  // namespace helper
