// Greet and ListDir, called directly and through their page bindings.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "shell/bindings.h"
#include "support.h"

namespace {

using apptest::TempDir;

TEST(Greet, PutsTheNameInTheGreeting) {
    App app;
    EXPECT_EQ(app.Greet("World"), "Hello World, It's show time!");
}

TEST(ListDir, MissingPathRejectsWithTheFileSystemText) {
    App app;
    TempDir dir;
    auto listed = app.ListDir(dir / "missing");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "open " + (dir / "missing") + ": No such file or directory");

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
    EXPECT_EQ(*listed, (std::vector<std::string>{"B10", "B9", "Z-link", "_fifo", "a-dir", "b-file",
                                                 "dangling", "\xc3\xa9t\xc3\xa9"}));
}

}  // namespace
