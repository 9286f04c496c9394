// inspect-image-json IMAGE: prints what the page would receive from App.InspectImage (the
// operation bound as main binds it) as one line of JSON, or the rejection text to stderr with
// status 1; then a line "peak-rss-kib N", the process's peak resident memory (VmHWM).
#include <cstdio>
#include <fstream>
#include <string>

#include "app/app.h"
#include "shell/bindings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inspect-image-json IMAGE\n");
        return 2;
    }
    App app;
    auto binding = shell::bind("main.App.InspectImage", &app, &App::InspectImage);
    auto sent = binding.handler(nlohmann::json::array({argv[1]}));
    if (!sent) {
        std::fprintf(stderr, "%s\n", sent.error().c_str());
        return 1;
    }
    std::printf("%s\n", sent->dump().c_str());
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            std::printf("peak-rss-kib %lu\n", std::stoul(line.substr(6)));
        }
    }
    return 0;
}
