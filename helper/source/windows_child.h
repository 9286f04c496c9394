// The child that reads a Windows installer's files for the helper, with the user's rights.
#pragma once

#include "helper/source/child.h"

namespace helper {

/// The work of a child started by UserChild (see windows_files.h for the messages). When root
/// asked for the job itself, it gives up root for nobody first, unless the image lies on a FUSE
/// mount (which answers only its owner). Tells what the image in `imageFd` is
/// (base::inspectImage) and, for a Windows installer, its tree; then answers the helper's
/// commands: splits install.wim when asked (with wimlib, in unnamed temporary files), and sends
/// every file into the stream, once to copy and once more to verify. It returns when the helper
/// closes its end, or after a failure message.
void runWindowsChild(ChildChannel& channel, int imageFd);

}  // namespace helper
