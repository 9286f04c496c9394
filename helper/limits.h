// The process as pkexec hands it over: resource limits and a parent-death signal inherited from
// the user's session, which the helper does not keep.
#pragma once

#include <string>

namespace helper {

/// Lifts the resource limits a job relies on, which pkexec passes on from the user's session:
/// file size (mkfs.fat's memory file dies of SIGXFSZ otherwise), CPU time (SIGXCPU mid-write),
/// address space and data size (the buffers), and open files (a soft limit below 1024 is
/// raised). Each is made unlimited; without the privilege to raise a hard limit
/// (CAP_SYS_RESOURCE, which some containers withhold from root) the soft limit is raised to the
/// hard one. A job that makes a file system (`fileSystem`) then cannot run under a file size
/// limit: that is the failure's text. Also clears the parent-death signal pkexec sets (SIGTERM
/// when the application's thread ends), so that closing the window never stops a write.
/// Returns the failure's text, "" on success. Called before anything is opened or changed.
std::string takeOverProcess(bool fileSystem);

}  // namespace helper
