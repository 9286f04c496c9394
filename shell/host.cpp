// The context handle's forwarding functions: operations reach the running shell through here.
#include "shell/host.h"

#include <utility>

namespace shell {

void emitEvent(const ShellContext& ctx, std::string name, nlohmann::json::array_t data) {
    if (ctx) {
        ctx.host->emitEvent(std::move(name), std::move(data));
    }
}

JobId jobStarted(const ShellContext& ctx, const JobStart& job) {
    // 0 is also what Host's default jobStarted returns, so a caller can keep the id and pass it to
    // jobProgress and jobEnded without checking it; with an empty context those do nothing either.
    return ctx ? ctx.host->jobStarted(job) : 0;
}

void jobProgress(const ShellContext& ctx, JobId id, int percent) {
    if (ctx) {
        ctx.host->jobProgress(id, percent);
    }
}

void jobEnded(const ShellContext& ctx, JobId id, const JobEnd& end) {
    if (ctx) {
        ctx.host->jobEnded(id, end);
    }
}

std::expected<std::vector<std::string>, std::string> openFileDialog(
    const ShellContext& ctx, const FileDialogOptions& options) {
    if (!ctx) {
        // An error rather than an empty list, which stands for a dialog the user cancelled.
        return std::unexpected(std::string("the window is not ready"));
    }
    return ctx.host->openFileDialog(options);
}

}  // namespace shell
