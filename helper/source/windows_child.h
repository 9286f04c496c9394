// The child that reads a Windows installer's files for the helper, with the user's rights.
#pragma once

#include <cstdint>

namespace helper {

/// Runs in a child started by UserChild. When root asked for the job itself, it gives up root
/// for nobody first, unless the image lies on a FUSE mount (which answers only its owner). Tells what the image in `imageFd` is (base::inspectImage) and, for a
/// Windows installer, its tree; then answers the helper's commands on `socket` (file_stream.h):
/// splits install.wim when asked (with wimlib, in an unnamed temporary file), and sends every
/// file, once to copy and once more to verify. Returns its exit status: 0 when the helper closed
/// the socket after what it wanted, non-zero when it could not go on (after a failure frame
/// when the socket still works).
int runWindowsChild(int socket, int imageFd);

}  // namespace helper
