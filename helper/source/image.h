// Opening IMAGE with the requesting user's rights.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/fd.h"
#include "helper/failure.h"
#include "helper/source/user.h"

namespace helper {

using base::Fd;

/// The image: an open regular file of `size` bytes. It owns its descriptor, so nothing else
/// holds a raw copy that could outlive it.
struct ImageSource {
    Fd fd;
    std::uint64_t size = 0;
    std::string path;  ///< for messages
};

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
