// Choosing a crafted UDF image: the app's own inspection (App.InspectImage, in a process of its
// own under an address-space limit of 256 MiB) stays within that memory, answers, and gives the
// page the reason the image is no Windows installer it can write.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/subprocess.h"
#include "tests/base/udf_craft.h"
#include "tests/lib/temp_dir.h"

namespace {

constexpr unsigned long kLimitKib = 256 * 1024;

TEST(InspectMemory, CraftedImagesStayWithinTheBudgetAndSayWhy) {
    testlib::TempDir dir;
    const std::pair<const char*, udfcraft::Image> cases[] = {
        // A million extents per name, 512 names of that one file.
        {"self-extending", udfcraft::selfExtendingFile(512)},
        // 64 folders inside each other, each 64 MiB long.
        {"nested-64MiB", udfcraft::nestedLongFolders(64, 64u << 20)},
        // Each at the largest a folder may be: their sum is over the budget.
        {"nested-8MiB", udfcraft::nestedLongFolders(64, 8u << 20)},
        // Folders of 8 MiB of long names: the entries and their paths are what grows.
        {"many-long-names", udfcraft::manyLongNames(8)},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir / (std::string(name) + ".iso");
        std::ofstream(path, std::ios::binary) << image.text();
        auto run = base::runCollecting(
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(kLimitKib) + " && exec \"$0\" \"$1\"",
             INSPECT_IMAGE_JSON, path},
            {.stderrToOutput = true});
        ASSERT_TRUE(run);
        if (!run->outcome) {
            ADD_FAILURE() << "the inspection died: " << run->output;
            continue;
        }
        auto newline = run->output.find('\n');
        auto kind = nlohmann::json::parse(run->output.substr(0, newline));
        EXPECT_EQ(kind["kind"], "raw");
        EXPECT_NE(kind["problem"].get<std::string>().find(
                      "its UDF file system is larger than any Windows installer's"),
                  std::string::npos)
            << kind;
        auto peak = run->output.find("peak-rss-kib ");
        ASSERT_NE(peak, std::string::npos) << run->output;
        const unsigned long kib = std::stoul(run->output.substr(peak + 13));
        EXPECT_LT(kib, kLimitKib) << run->output;
        std::printf("%s: peak resident memory %lu KiB\n", name, kib);
    }
}

TEST(InspectMemory, ACraftedButSoundTreeIsAWindowsInstaller) {
    testlib::TempDir dir;
    const std::string path = dir / "windows.iso";
    std::ofstream(path, std::ios::binary) << udfcraft::failedMainSequence().text();
    auto run = base::runCollecting({INSPECT_IMAGE_JSON, path});
    ASSERT_TRUE(run && run->outcome);
    auto kind = nlohmann::json::parse(run->output.substr(0, run->output.find('\n')));
    EXPECT_EQ(kind,
              (nlohmann::json{{"kind", "windows"}, {"volumeLabel", "CRAFTED"}, {"problem", ""}}));
}

}  // namespace
