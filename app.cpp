#include "app.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

void to_json(nlohmann::json& j, const DriveRecord& r) {
    j = nlohmann::json{{"blockDevice", r.blockDevice},
                       {"devicePath", r.devicePath},
                       {"manufacturer", r.manufacturer},
                       {"product", r.product},
                       {"vendor", r.vendor},
                       {"capacity", r.capacity},
                       {"format", r.format}};
}

void App::startup(shell::ShellContext context) {
    ctx = context;
}

std::string App::Greet(std::string name) {
    return "Hello " + name + ", It's show time!";
}

std::expected<std::vector<std::string>, std::string> App::ListDir(std::string path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return std::unexpected("open " + path + ": " + ec.message());
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return std::unexpected("readdir " + path + ": " + ec.message());
    }
    std::ranges::sort(names);  // std::string compares bytes
    return names;
}

std::expected<std::string, std::string> App::OpenFileDialog() {
    shell::FileDialogOptions options;
    options.filters = {{"ISO Files", "*.iso"}};
    auto chosen = shell::openFileDialog(ctx, options);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    if (chosen->size() != 1) {
        return std::string{};
    }
    return chosen->front();
}

// ListUSB, BurnISO and FormatUSB follow.

std::expected<std::optional<std::vector<DriveRecord>>, std::string> App::ListUSB() {
    return std::unexpected(std::string("not built yet"));
}
std::expected<void, std::string> App::BurnISO(std::string, std::string, bool) {
    return std::unexpected(std::string("not built yet"));
}
std::expected<void, std::string> App::FormatUSB(std::string) {
    return std::unexpected(std::string("not built yet"));
}
