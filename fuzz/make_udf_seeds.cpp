// make_udf_seeds FOLDER: writes the UDF fuzz target's seeds (the crafted images of the reader's
// tests, in the target's form) into FOLDER.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/base/udf_craft.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_udf_seeds FOLDER\n");
        return 2;
    }
    const std::pair<const char*, udfcraft::Image> seeds[] = {
        {"windows-like", udfcraft::windowsLike()},
        {"failed-main-sequence", udfcraft::failedMainSequence()},
        {"self-extending", udfcraft::selfExtendingFile(4)},
        {"self-extending-zeros", udfcraft::selfExtendingFile(2, true)},
        {"nested-folders", udfcraft::nestedLongFolders(6, 1u << 16)},
    };
    for (const auto& [name, image] : seeds) {
        std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << image.fuzzInput();
    }
    return 0;
}
