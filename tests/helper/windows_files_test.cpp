// The helper's side of the Windows installer's child: it refuses whatever an honest child would
// not send; and the messages the helper sends back to a child.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "helper/source/child.h"
#include "helper/source/image.h"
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
        std::erase_if(t, [&](const Script::M& m) { return m.kind == kind; });
        return t;
    };
    auto withCount = [](std::uint64_t n) {
        auto t = kTree;
        t.back().a = n;
        return t;
    };
    const std::pair<std::vector<Script::M>, const char*> refused[] = {
        {withCount(3), "count does not match"},
        {without(windows::kInstall), "count does not match"},
        {{{windows::kEntry, 1, 0, "a"}}, "no inspection first"},
        {{{windows::kInspection, 1}, {windows::kPassEnd}}, "something else than the tree"},
        {{{windows::kInspection, 1}, {windows::kEntry, 1, 0, std::string(1000, 'a')}}, "cut short"},
        {{{windows::kInspection, 1},
          {windows::kFailed, 0, 0, "splitting install.wim needs 9.3 GB of free space"}},
         "needs 9.3 GB of free space"},
        // A read failure before anything was written is the image's, not a failed write.
        {{{windows::kInspection, 1},
          {windows::kFailRead, 0, 0, "reading bootmgr from the image failed: Input/output error"}},
         "Input/output error"},
        {{{windows::kInspection, 1}, {windows::kEntry, 1, 0, "a"}}, "ended unexpectedly"},
    };
    for (const auto& [messages, why] : refused) {
        auto work = run({messages});
        if (std::string(why) == "ended unexpectedly") {
            work = [messages](ChildChannel& channel) {
                for (const auto& m : messages) {
                    channel.send(m.kind, m.a, m.b, m.text);
                }
            };
        }
        auto r = WindowsFiles::start(image, std::nullopt, work);
        ASSERT_FALSE(r) << why;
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
    const Script::M file{windows::kFile, 4, 0, "sources/install.wim"};
    struct Case {
        std::string bytes;
        std::vector<Script::M> after;
        ExitCode code;
        const char* why;  // "": read whole
        ExitCode stage = ExitCode::badImage;
    };
    const Script::M failedRead{windows::kFailRead, 0, 0,
                               "reading sources/install.wim from the image failed: Input/output "
                               "error"};
    const Case cases[] = {
        {"abcd", {file, {windows::kPassEnd}}, ExitCode::ok, ""},
        {"ab", {file}, ExitCode::badImage, "ended unexpectedly"},  // the child gone mid-file
        // A read failure is the stage's: the image's before the drive changed, a failed write
        // once it has.
        {"ab", {file, failedRead}, ExitCode::badImage, "Input/output error"},
        {"ab",
         {file, failedRead},
         ExitCode::writeError,
         "Input/output error",
         ExitCode::writeError},
    };
    for (const auto& c : cases) {
        auto files = WindowsFiles::start(image, std::nullopt, run({kTree, c.bytes, c.after}));
        ASSERT_TRUE(files) << files.error().message;
        files->setStage(c.stage, "while copying");
        ASSERT_TRUE(files->beginPass(windows::kCopy));
        auto header = files->nextFile();
        ASSERT_TRUE(header && *header) << c.why;
        EXPECT_EQ((*header)->path, "sources/install.wim");
        std::byte buf[4];
        auto r = files->readData(buf, 4);
        if (c.code == ExitCode::ok) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
            auto last = files->nextFile();
            ASSERT_TRUE(last);
            EXPECT_FALSE(*last);
            continue;
        }
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error().code, c.code) << c.why;
        EXPECT_NE(r.error().message.find(c.why), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(windows::partPath("sources/install.wim", 0), "sources/install.swm");
    EXPECT_EQ(windows::partPath("sources/install.wim", 2), "sources/install3.swm");
    EXPECT_EQ(windows::partPath("install.wim", 1), "install2.swm");
}

// A child's write to the stop's descriptor it was forked with reaches only itself: the helper
// sees no stop ("by signal 0") and reads on.
TEST(UserChild, AChildCannotRaiseTheHelpersStop) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);
    auto files = WindowsFiles::start(image, std::nullopt, [](ChildChannel& channel) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd(), &one, sizeof one);
        channel.send(windows::kInspection, 0, 0, "it has no UDF file system");
    });
    requestStop(0);  // clears what the write did, had it reached this process
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->kind().reason, "it has no UDF file system");
}

/// A FUSE share of nobody's (mirrorfs) whose server answers everyone at once but the flush that
/// every close sends when `flusher` (root) asks, which it answers only once this test has seen
/// it, or, while `holding`, later still: `closed()` tells whether `flusher` ever closed one of
/// its files. Skips without root or mirrorfs.
class NobodysShare : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string mirrorfs = VANTELIO_MIRRORFS;
        if (::geteuid() != 0 || mirrorfs.empty() || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
            ::access("/usr/bin/fusermount3", X_OK) != 0 ||
            ::access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "needs root, /dev/fuse, mirrorfs (libfuse3-dev), fusermount3, setpriv";
        }
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        for (const char* sub : {"src", "mnt", "notes"}) {
            fs::create_directory(dir.path() / sub);
        }
        ASSERT_EQ(::chown((dir / "mnt").c_str(), 65534, 65534), 0);
        fs::permissions(dir.path() / "notes", fs::perms::all);
        writeFile(dir.path() / "src" / "image", randomBytes(4096, 3));
        fs::permissions(dir.path() / "src" / "image",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        note = dir / "notes/root-flush";
        server = ::fork();
        if (server == 0) {
            ::setenv("MIRRORFS_FLUSH_NOTE", note.c_str(), 1);
            ::setenv("MIRRORFS_FLUSH_UID", std::to_string(flusher).c_str(), 1);
            ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups", "--", mirrorfs.c_str(), (dir / "src").c_str(),
                    (dir / "mnt").c_str(), "-f", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(server, 0);
        // Mounted once root may no longer look into it (no allow_other).
        struct stat st {};
        while (::stat((dir / "mnt").c_str(), &st) == 0 && st.st_uid == 65534 &&
               ::waitpid(server, nullptr, WNOHANG) == 0) {
            ::usleep(2000);
        }
        ASSERT_NE(::stat((dir / "mnt").c_str(), &st), 0) << "mirrorfs did not mount";
        file = dir / "mnt/image";
        watch = std::thread([this] {
            // While holding, a flush is answered only if the test has not moved on for a long
            // while (a hang; then `heldTooLong`), so that a failing test ends.
            int held = 0;
            while (!done) {
                if (fs::exists(note)) {
                    seen = true;
                    if (!holding || ++held > 15'000) {
                        heldTooLong = holding.load();
                        fs::remove(note);  // the server answers after all
                    }
                }
                ::usleep(2000);
            }
        });
    }
    void TearDown() override {
        done = true;
        if (watch.joinable()) {
            watch.join();
        }
        if (server > 0) {
            // Its end aborts the connection: a file still open here closes at once.
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            ::umount2((dir / "mnt").c_str(), MNT_DETACH);
        }
        requestStop(0);
    }
    bool closed() const { return seen; }

    /// A child's work that opens the share's file as nobody and sends `messages`, each with that
    /// descriptor, writes a byte to `sent`, then waits for the helper to go.
    UserChild::Work sending(std::vector<std::pair<std::uint32_t, std::string>> messages,
                            int sent = -1) {
        return [messages, sent, path = file](ChildChannel& channel) {
            base::Fd shared(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!shared) {
                channel.send(windows::kFailed, 0, 0, "cannot open the share's file");
                return;
            }
            for (const auto& [kind, text] : messages) {
                channel.send(kind, 1, 0, text, shared.get());
            }
            if (sent >= 0) {
                [[maybe_unused]] ssize_t n = ::write(sent, "x", 1);
            }
            ChildMessage m;
            while (channel.receive(m)) {
            }
        };
    }

    TempDir dir;
    std::string note, file;
    const std::optional<User> nobody = User{65534, 65534, {65534}};
    uid_t flusher = 0;
    pid_t server = -1;
    std::thread watch;
    std::atomic<bool> done{false}, seen{false}, holding{false}, heldTooLong{false};
};

/// A thread that requests a STOP once a byte (or the end) comes through `fd`: a child writes one
/// where the test wants the STOP.
std::thread stopOnAByte(int fd) {
    return std::thread([fd] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(fd, &c, 1);
        requestStop(kStopLine);
    });
}

// No Windows message carries a descriptor: one sent along is dropped by the kernel, never closed
// by the helper (which would wait on the user's server, deaf to a STOP), and a STOP ends the wait
// for the next message.
TEST_F(NobodysShare, TheHelperNeverClosesADescriptorTheWindowsChildSent) {
    int sent[2];
    ASSERT_EQ(::pipe2(sent, O_CLOEXEC), 0);
    std::thread stopper = stopOnAByte(sent[0]);
    auto files = WindowsFiles::start(someImage(dir), nobody,
                                     sending({{windows::kInspection, ""},
                                              {windows::kVolume, "CCCOMA_X64FRE_EN-US_DV9"},
                                              {windows::kInstall, "sources/install.wim"}},
                                             sent[1]));
    ::close(sent[1]);
    stopper.join();
    ::close(sent[0]);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().code, ExitCode::interrupted) << files.error().message;
    EXPECT_FALSE(closed());
}

// The image's child may pass a descriptor with its first message only, and only that of a raw
// image becomes the image's; one sent with any other is held, never closed (as the image's after
// a stop), and later ones are dropped by the kernel.
TEST_F(NobodysShare, TheHelperNeverClosesADescriptorTheImageChildSentUnasked) {
    auto image =
        openImageWith("/home/me/image.xz", nobody,
                      sending({{image_child::kCompressed, "xz"}, {image_child::kSize, ""}}));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_FALSE(image->fd);
    ASSERT_TRUE(readImageSize(*image, {}));
    EXPECT_EQ(image->size, 1u);
    image->stream.reset();
    EXPECT_FALSE(closed());
}

/// The same share, whose server never answers its owner's flush while the test holds it.
class NobodysDeafShare : public NobodysShare {
  protected:
    NobodysDeafShare() {
        flusher = 65534;
        holding = true;
    }
};

// A child killed on a STOP whose end waits in the kernel (it closes a file on the user's FUSE
// mount, whose server does not answer) is left behind: the STOP is honoured all the same.
TEST_F(NobodysDeafShare, AStopIsHonouredWhileAKilledChildCannotEnd) {
    int sent[2];
    ASSERT_EQ(::pipe2(sent, O_CLOEXEC), 0);
    std::thread stopper = stopOnAByte(sent[0]);
    auto files = WindowsFiles::start(
        someImage(dir), nobody, [path = file, out = sent[1]](ChildChannel& channel) {
            // Its exit closes the file: a flush for the server.
            base::Fd shared(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            channel.send(windows::kInspection, 1);
            [[maybe_unused]] ssize_t n = ::write(out, "x", 1);
            ChildMessage m;
            while (channel.receive(m)) {
            }
        });
    const bool stillDeaf = !heldTooLong;
    holding = false;
    ::close(sent[1]);
    stopper.join();
    ::close(sent[0]);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().code, ExitCode::interrupted) << files.error().message;
    EXPECT_TRUE(stillDeaf) << "the helper waited for the user's server";
}

}  // namespace
}  // namespace helper
