// The helper's side of the Windows installer's child: it refuses whatever an honest child would
// not send; and the messages the helper sends back to a child.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "helper/source/child.h"
#include "helper/source/windows_files.h"
#include "helper/stop.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

TEST(UserChild, TheHelperCanAnswerTheChild) {
    // The stop request outlives a single test, so it is cleared first; one left over would make
    // the calls below report stopped.
    requestStop(0);
    auto child = UserChild::start(std::nullopt, [](ChildChannel& channel) {
        ChildMessage m;
        // The child answers until receive() fails, so it needs no message of its own to end. For k
        // = 1 it gets (1, 21, 7) and answers (2, 42, 7).
        while (channel.receive(m)) {
            channel.send(m.kind + 1, m.a * 2, m.b);
        }
    });
    ASSERT_TRUE(child) << child.error();
    for (std::uint32_t k : {1u, 5u}) {
        ASSERT_EQ(child->tell(k, 21, 7), UserChild::Wait::ok);
        ChildMessage m;
        ASSERT_EQ(child->next(m), UserChild::Wait::ok);
        EXPECT_EQ(m.kind, k + 1);
        EXPECT_EQ(m.a, 42u);
        EXPECT_EQ(m.b, 7u);
    }
    // With a stop pending, tell() must report it instead of ok, although the child is still there
    // and willing to answer. The request is cleared afterwards for the tests that follow.
    requestStop(SIGTERM);
    EXPECT_EQ(child->tell(1), UserChild::Wait::stopped);
    requestStop(0);
}

// The three bytes are no real image. They only give WindowsFiles::start a descriptor, size and
// path, while the scripted child makes up what the image is said to hold.
ImageSource someImage(TempDir& dir) {
    writeFile(dir.path() / "image", {1, 2, 3});
    ImageSource image;
    image.fd = base::Fd(::open((dir.path() / "image").c_str(), O_RDONLY | O_CLOEXEC));
    image.size = 3;
    image.path = (dir.path() / "image").string();
    return image;
}

/// A child that sends `messages` (kind, a, b, text) and then, if `bytes` is set, waits for a
/// command and writes them into the stream before more `after` messages.
struct Script {
    // The defaults let a message be written with just its leading values: {kind, 1} leaves b at 0
    // and the text empty.
    struct M {
        std::uint32_t kind;
        std::uint64_t a = 0, b = 0;
        std::string text = {};
    };
    std::vector<M> messages;
    std::string bytes = {};
    std::vector<M> after = {};
};

// The returned function holds its own copy of the script, so the caller's may go away. How the
// child ends depends on the last `after` message: with kPassEnd it stays until the channel closes,
// otherwise it returns and the stream breaks off there.
UserChild::Work run(Script script) {
    return [script](ChildChannel& channel) {
        for (const auto& m : script.messages) {
            channel.send(m.kind, m.a, m.b, m.text);
        }
        ChildMessage command;
        // Waiting here keeps the child alive after its first messages, so a refusal is caused by
        // what was sent and not by a stream that ended. If the helper closes the channel instead
        // of sending a command, the child just leaves.
        if (!channel.receive(command)) {
            return;
        }
        channel.write(std::as_bytes(std::span(script.bytes.data(), script.bytes.size())));
        for (const auto& m : script.after) {
            channel.send(m.kind, m.a, m.b, m.text);
        }
        if (script.after.empty() || script.after.back().kind != windows::kPassEnd) {
            return;  // the stream ends with the child
        }
        // Commands are read and dropped until receive() fails, so the helper does not see the
        // child end right after a complete pass.
        while (channel.receive(command)) {
        }
    };
}

// A tree that is accepted. In kInspection, a = 1 says it is Windows; in kEntry, a is the size and
// b = 1 marks a directory; in kTreeEnd, a is the number of entries, here 2. The cases below are
// made by spoiling one part of it.
const std::vector<Script::M> kTree = {
    {windows::kInspection, 1},
    {windows::kVolume, 0, 0, "CCCOMA_X64FRE_EN-US_DV9"},
    {windows::kInstall, 0, 0, "sources/install.wim"},
    {windows::kEntry, 0, 1, "sources"},
    {windows::kEntry, 4, 0, "sources/install.wim"},
    {windows::kTreeEnd, 2},
};

TEST(WindowsFiles, TheTreeAsSentOrARefusal) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);

    // An inspection with a = 0 is no error: start() succeeds, and the text becomes the reason why
    // the image is not treated as Windows. No tree has to follow.
    auto raw = WindowsFiles::start(
        image, std::nullopt, run({{{windows::kInspection, 0, 0, "it has no UDF file system"}}}));
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->kind().windows);
    EXPECT_EQ(raw->kind().reason, "it has no UDF file system");

    auto tree = WindowsFiles::start(image, std::nullopt, run({kTree}));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->kind().volumeName, "CCCOMA_X64FRE_EN-US_DV9");
    EXPECT_EQ(tree->kind().installPath, "sources/install.wim");
    ASSERT_EQ(tree->entries().size(), 2u);
    EXPECT_TRUE(tree->entries()[0].directory);
    EXPECT_EQ(tree->entries()[1].size, 4u);

    auto without = [](std::uint32_t kind) {
        auto t = kTree;
        // Only the named kind is removed. Without kInstall the two entries still agree with the
        // count of 2, yet the tree is refused with the same message as a wrong count.
        std::erase_if(t, [&](const Script::M& m) { return m.kind == kind; });
        return t;
    };
    auto withCount = [](std::uint64_t n) {
        auto t = kTree;
        t.back().a = n;
        return t;
    };
    // Each row pairs what the child sends with a part of the message expected from start(). In the
    // kFailed row that part is the child's own text, which has to reach the caller.
    const std::pair<std::vector<Script::M>, const char*> refused[] = {
        {withCount(3), "count does not match"},
        {without(windows::kInstall), "count does not match"},
        {{{windows::kEntry, 1, 0, "a"}}, "no inspection first"},
        {{{windows::kInspection, 1}, {windows::kPassEnd}}, "something else than the tree"},
        {{{windows::kInspection, 1}, {windows::kEntry, 1, 0, std::string(1000, 'a')}}, "cut short"},
        {{{windows::kInspection, 1},
          {windows::kFailed, 0, 0, "splitting install.wim needs 9.3 GB of free space"}},
         "needs 9.3 GB of free space"},
        {{{windows::kInspection, 1}, {windows::kEntry, 1, 0, "a"}}, "ended unexpectedly"},
    };
    for (const auto& [messages, why] : refused) {
        auto work = run({messages});
        if (std::string(why) == "ended unexpectedly") {
            // run() would keep the child waiting for a command, and the stream would not end. This
            // child returns straight after its messages instead.
            work = [messages](ChildChannel& channel) {
                for (const auto& m : messages) {
                    channel.send(m.kind, m.a, m.b, m.text);
                }
            };
        }
        auto r = WindowsFiles::start(image, std::nullopt, work);
        ASSERT_FALSE(r) << why;
        // All these refusals share one exit code, the child's own kFailed report included, so only
        // the message tells them apart.
        EXPECT_EQ(r.error().code, ExitCode::badImage) << why;
        EXPECT_NE(r.error().message.find(why), std::string::npos) << r.error().message;
    }
}

TEST(WindowsFiles, ATreeOfTooManyPathBytesIsRefusedAsItArrives) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);
    auto r = WindowsFiles::start(image, std::nullopt, [](ChildChannel& channel) {
        channel.send(windows::kInspection, 1);
        const std::string path(windows::kMaxPath, 'p');
        // The <= sends one path more than fits. With a limit of 10 and paths of 4 bytes, i would
        // run from 0 to 2 and send 12 bytes. No kTreeEnd follows, so the limit has to be enforced
        // while entries arrive.
        for (std::size_t i = 0; i <= kMaxTreePathBytes / path.size(); ++i) {
            if (!channel.send(windows::kEntry, 1, 0, path)) {
                return;  // the helper stopped reading
            }
        }
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ExitCode::badImage);
    EXPECT_NE(r.error().message.find("more than 64 MiB"), std::string::npos) << r.error().message;
}

TEST(WindowsFiles, AFilesBytesMustMatchItsSize) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);
    // Path and size repeat the file entry in kTree, so the header agrees with the tree and only
    // the data that goes with it varies.
    const Script::M file{windows::kFile, 4, 0, "sources/install.wim"};
    struct Case {
        std::string bytes;
        std::vector<Script::M> after;
        ExitCode code;
        const char* why;  // "": read whole
    };
    // Four bytes are due each time. The first case delivers them and closes the pass, the second
    // has two and a child that leaves, and the third has two and a read failure reported by the
    // child.
    const Case cases[] = {
        {"abcd", {file, {windows::kPassEnd}}, ExitCode::ok, ""},
        {"ab", {file}, ExitCode::badImage, "ended unexpectedly"},  // the child gone mid-file
        {"ab",
         {file,
          {windows::kFailRead, 0, 0,
           "reading sources/install.wim from the image failed: Input/output error"}},
         ExitCode::writeError,
         "Input/output error"},
    };
    for (const auto& c : cases) {
        auto files = WindowsFiles::start(image, std::nullopt, run({kTree, c.bytes, c.after}));
        ASSERT_TRUE(files) << files.error().message;
        // The stage's code is what the child's sudden end is reported with. A kFailRead gives
        // writeError in spite of it.
        files->setStage(ExitCode::badImage, "while copying");
        // The script holds back everything after the tree until a command arrives, so the pass
        // must be started before a file is asked for.
        ASSERT_TRUE(files->beginPass(windows::kCopy));
        auto header = files->nextFile();
        ASSERT_TRUE(header && *header) << c.why;
        EXPECT_EQ((*header)->path, "sources/install.wim");
        std::byte buf[4];
        auto r = files->readData(buf, 4);
        if (c.code == ExitCode::ok) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
            // The end of a pass is a successful result holding no file, unlike an error.
            auto last = files->nextFile();
            ASSERT_TRUE(last);
            EXPECT_FALSE(*last);
            continue;
        }
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error().code, c.code) << c.why;
        EXPECT_NE(r.error().message.find(c.why), std::string::npos) << r.error().message;
    }
    // The index counts from 0 but the names from 1, and the first part has no number: index 0
    // gives install.swm and index 2 gives install3.swm. A folder in front is kept.
    EXPECT_EQ(windows::partPath("sources/install.wim", 0), "sources/install.swm");
    EXPECT_EQ(windows::partPath("sources/install.wim", 2), "sources/install3.swm");
    EXPECT_EQ(windows::partPath("install.wim", 1), "install2.swm");
}

}  // namespace
}  // namespace helper
