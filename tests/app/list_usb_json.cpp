// list-usb-json OUTFILE: writes what the page would receive from App.ListUSB (the operation
// bound as main binds it) to OUTFILE as JSON, or the rejection text to stderr with status 1.
// Standard output stays free for lsblk's failure messages.
#include <cstdio>
#include <fstream>

#include "app/app.h"
#include "shell/bindings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list-usb-json OUTFILE\n");
        return 2;
    }
    App app;
    auto binding = shell::bind("main.App.ListUSB", &app, &App::ListUSB);
    auto sent = binding.handler(nlohmann::json::array());
    if (!sent) {
        std::fprintf(stderr, "%s\n", sent.error().c_str());
        return 1;
    }
    std::ofstream(argv[1]) << sent->dump() << '\n';
    return 0;
}
