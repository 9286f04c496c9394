// Splitting install.wim into parts that FAT32 can hold, in the child with the user's rights,
// with wimlib (loaded only there, never into the helper running as root).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/udf.h"

namespace helper {

/// Largest size asked of a part; wimlib may exceed it by a blob, so each part is checked
/// against base::kFatMaxFileSize afterwards. 4000 MiB leaves room below 4 GiB − 1.
inline constexpr std::uint64_t kSplitPartSize = std::uint64_t{4000} << 20;

/// Where a split of a WIM of `wimSize` bytes keeps its data: the first of `candidates` (by
/// default /var/tmp, then /tmp) with room for the WIM's copy and its parts (twice its size and
/// 64 MiB). The error names what is needed and what the first candidate has.
std::expected<std::string, std::string> splitPlace(std::uint64_t wimSize,
                                                   const std::vector<std::string>& candidates = {
                                                       "/var/tmp", "/tmp"});

/// Space a split of a WIM of `wimSize` bytes needs.
std::uint64_t splitSpace(std::uint64_t wimSize);

/// One part of the split: an unnamed file (O_TMPFILE) that disappears with its last descriptor.
struct SplitPart {
    base::Fd fd;
    std::uint64_t size = 0;
};

/// Copies the WIM (`wim`'s extents of `imageFd`) into an unnamed file (O_TMPFILE) in `dir`,
/// splits it with wimlib into parts of at most kSplitPartSize, each an unnamed file in `dir`
/// too, so that whatever ends the process (SIGKILL included) its data goes with it; a file has a
/// name only for the moment wimlib opens it. Then opens each part again with wimlib: its
/// integrity table checked against its bytes, its header's place in the set compared.
/// `progress(done, total)` is called as it goes; returning false aborts. The error says what
/// failed, in wimlib's words where it failed.
std::expected<std::vector<SplitPart>, std::string> splitWim(
    int imageFd, const base::udf::Entry& wim, const std::string& dir,
    const std::function<bool(std::uint64_t done, std::uint64_t total)>& progress);

}  // namespace helper
