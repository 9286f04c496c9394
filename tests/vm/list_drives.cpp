// vm_list_drives OUTFILE: runs the app's drive listing over the real /sys/class/block and writes
// the drives as the page receives them (a JSON array, or null when none qualifies) to OUTFILE.
// The listing's error text goes to standard error with status 1. Standard output stays free for
// the listing's own messages about lsblk.
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/app.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vm_list_drives OUTFILE\n");
        return 2;
    }
    auto drives = listUSBUnder("/sys/class/block");
    if (!drives) {
        std::fprintf(stderr, "%s\n", drives.error().c_str());
        return 1;
    }
    nlohmann::json out = nullptr;
    if (*drives) {
        out = **drives;
    }
    std::ofstream(argv[1]) << out.dump() << '\n';
    return 0;
}
