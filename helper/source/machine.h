// What the machine gives this process, for sizing the threads and buffers of the encoders and
// decoders that run in the user's-rights child.
#pragma once

#include <cstdint>

namespace helper {

/// The processors this process may run on: its affinity mask, which `taskset` and a cgroup's
/// cpuset narrow (the count of online processors where the mask cannot be read). At least 1.
unsigned usableProcessors();

/// The machine's physical memory in bytes (MemTotal); 0 where the system does not say.
std::uint64_t physicalMemory();

}  // namespace helper
