// The context handle's forwarding functions: operations reach the running shell through here.
#include "shell/host.h"

#include <utility>

namespace shell {

void emitEvent(const ShellContext& ctx, std::string name, nlohmann::json::array_t data) {
    if (ctx) {
        ctx.host->emitEvent(std::move(name), std::move(data));
    }
}

std::expected<std::vector<std::string>, std::string> openFileDialog(
    const ShellContext& ctx, const FileDialogOptions& options) {
    if (!ctx) {
        return std::unexpected(std::string("the window is not ready"));
    }
    return ctx.host->openFileDialog(options);
}

}  // namespace shell
