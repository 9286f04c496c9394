// Running an external tool: absolute path, argv list, clean environment, no shell.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace helper {

struct ProcessOutcome {
    int waitStatus = 0;  ///< as from waitpid
    std::string output;  ///< standard output and standard error, interleaved
    bool succeeded() const;
    /// "exited with status N" or "was killed by signal NAME".
    std::string describe() const;
};

/// Runs argv[0] (an absolute path) with `argv`, standard input from /dev/null, standard output
/// and error into one captured buffer, and only PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C
/// in its environment. `inherit`, when not -1, is open in the tool as descriptor 3 (the tool
/// names it /dev/fd/3). Fails (with the reason) only when it cannot be started.
std::expected<ProcessOutcome, std::string> runTool(const std::vector<std::string>& argv,
                                                   int inherit = -1);

}  // namespace helper
