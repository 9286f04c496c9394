// Greet, ListDir and InspectImage, called directly and through their page bindings.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "shell/bindings.h"
#include "support.h"

namespace {

using apptest::TempDir;

TEST(Greet, PutsTheNameInTheGreeting) {
    App app;
    EXPECT_EQ(app.Greet("World"), "Hello World, It's show time!");
}

// The message is "open ", the path as it was given, then the English text of the error.
TEST(ListDir, MissingPathRejectsWithTheFileSystemText) {
    App app;
    TempDir dir;
    auto listed = app.ListDir(dir / "missing");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "open " + (dir / "missing") + ": No such file or directory");

    // A regular file exists but cannot be listed, so the reason changes from ENOENT's text to
    // ENOTDIR's and the rest keeps its form.
    apptest::writeFile(dir / "file", "x");
    listed = app.ListDir(dir / "file");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "open " + (dir / "file") + ": Not a directory");
}

TEST(ListDir, EmptyDirectoryIsAnEmptyArrayNotNull) {
    App app;
    TempDir dir;
    auto listed = app.ListDir(dir.path());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());

    // The handler takes the call's arguments as one JSON array, here a single path. A null json
    // value compares unequal to array(), so an empty vector converted to null would fail below.
    auto binding = shell::bind("main.App.ListDir", &app, &App::ListDir);
    auto json = binding.handler(nlohmann::json::array({dir.path().string()}));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, nlohmann::json::array());
}

TEST(ListDir, EveryKindOfEntryInByteOrder) {
    App app;
    TempDir dir;
    apptest::writeFile(dir / "b-file", "");
    apptest::makeDirs(dir / "a-dir");
    apptest::makeSymlink(dir / "b-file", dir / "Z-link");
    apptest::makeSymlink(dir / "nowhere", dir / "dangling");  // listed, not followed
    ASSERT_EQ(::mkfifo((dir / "_fifo").c_str(), 0600), 0);
    apptest::writeFile(dir / "\xc3\xa9t\xc3\xa9", "");  // UTF-8 sorts after ASCII by bytes
    apptest::writeFile(dir / "B10", "");
    apptest::writeFile(dir / "B9", "");

    auto listed = app.ListDir(dir.path());
    ASSERT_TRUE(listed);
    // Names sort by byte value, not by locale or by the numbers in them: B10 precedes B9 because
    // '1' is below '9', and capitals (0x42, 0x5a) come before '_' (0x5f), small letters and the
    // 0xc3 that starts the accented name.
    EXPECT_EQ(*listed, (std::vector<std::string>{"B10", "B9", "Z-link", "_fifo", "a-dir", "b-file",
                                                 "dangling", "\xc3\xa9t\xc3\xa9"}));
}

}  // namespace

namespace {

/// The Windows-like image of `kind` (tests/lib/windows-image), or "" when it cannot be made here.
std::string windowsImage(const char* kind) {
    auto run = base::runCollecting({std::string(VANTELIO_TEST_LIB) + "/windows-image", kind});
    // Two failures fold into "": the program did not start, or it ran and ended unsuccessfully.
    if (!run || !run->outcome) {
        return {};
    }
    // The output is used as a path, so a line ending left on it would name a different file.
    return base::trim(run->output);
}

TEST(InspectImage, AWindowsInstallerOrARawImageAsThePageReceivesThem) {
    const std::string windows = windowsImage("small");
    const std::string nowim = windowsImage("nowim");
    if (windows.empty() || nowim.empty()) {
        GTEST_SKIP() << "the Windows-like images cannot be made here";
    }
    App app;
    auto binding = shell::bind("main.App.InspectImage", &app, &App::InspectImage);
    auto json = binding.handler(nlohmann::json::array({windows}));
    ASSERT_TRUE(json);
    // Whole objects are compared, so a missing or extra key fails too; `problem` has to be there
    // as "" when there is nothing to report.
    EXPECT_EQ(*json, (nlohmann::json{{"kind", "windows"},
                                     {"volumeLabel", "CCCOMA_X64FRE_EN-US_DV9"},
                                     {"problem", ""}}));
    json = binding.handler(nlohmann::json::array({nowim}));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, (nlohmann::json{{"kind", "raw"}, {"volumeLabel", ""}, {"problem", ""}}));

    // An image that cannot be made here drops only this part; the checks above have already run
    // and still count.
    const std::string oversize = windowsImage("oversize");
    if (!oversize.empty()) {
        auto k = app.InspectImage(oversize);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->kind, "windows");
        EXPECT_NE(k->problem.find("sources/huge.bin"), std::string::npos) << k->problem;
    }
}

TEST(InspectImage, WhatCannotBeReadIsAnError) {
    App app;
    TempDir dir;
    auto missing = app.InspectImage(dir / "missing.iso");
    ASSERT_FALSE(missing);
    // Unlike ListDir's message, this one has no "open " before the path.
    EXPECT_EQ(missing.error(), (dir / "missing.iso") + ": No such file or directory");
    ASSERT_EQ(::mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
    auto fifo = app.InspectImage(dir / "fifo.iso");  // refused at once, never waiting on it
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos);
    // A readable regular file of 4096 'x' bytes is no Windows installer, yet it is reported as raw
    // rather than refused.
    apptest::writeFile(dir / "plain.iso", std::string(4096, 'x'));
    auto plain = app.InspectImage(dir / "plain.iso");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, "raw");
}

}  // namespace
