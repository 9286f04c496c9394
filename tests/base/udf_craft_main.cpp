// udf-craft KIND OUT: writes the crafted UDF image KIND (tests/base/udf_craft.h) to OUT, for the
// scripts that hand one to the real helper: windows-like, failed-main-sequence, self-extending
// (512 names of a file whose extents go on without end), nested-folders (64 folders of 64 MiB).
#include <cstdio>
#include <fstream>
#include <string_view>

#include "tests/base/udf_craft.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: udf-craft KIND OUT\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    udfcraft::Image image;
    if (kind == "windows-like") {
        image = udfcraft::windowsLike();
    } else if (kind == "failed-main-sequence") {
        image = udfcraft::failedMainSequence();
    } else if (kind == "self-extending") {
        image = udfcraft::selfExtendingFile(512);
    } else if (kind == "nested-folders") {
        image = udfcraft::nestedLongFolders(64, 64u << 20);
    } else {
        std::fprintf(stderr, "udf-craft: no image kind %s\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << image.text();
    return out.flush() ? 0 : 1;
}
