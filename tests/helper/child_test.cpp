// The child with the user's rights: its waits give way to a stop, it never outlives the job, and
// the helper's reading of its stream refuses whatever an honest child would not send.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "helper/source/file_stream.h"
#include "helper/source/user_child.h"
#include "helper/source/windows_files.h"
#include "helper/stop.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts real child processes and checks both ends of their socket: how UserChild runs, reads and
// ends a child, and how stream::Reader and WindowsFiles take what arrives. The bodies given to the
// children send frames built with stream::Writer, some of them wrong on purpose. sendAll counts a
// short write as a failure, which a body can take as the sign that the other end has gone. A stop
// request is shared by the whole process, so tests clear it with requestStop(0) before they wait
// on a child.
bool sendAll(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

TEST(UserChild, TalksUntilItExitsAndKeepsOnlyWhatItWasGiven) {
    base::Fd extra(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto child =
        UserChild::start(std::nullopt, {extra.get()}, [](int s, const std::vector<int>& kept) {
            // Its socket at 3, the kept descriptor at 4, nothing at 5; /dev/null as output.
            char c;
            if (::read(s, &c, 1) != 1) {
                return 1;
            }
            // Each letter is one check: the received byte plus one ('a' gives 'b') shows that both
            // directions work, k that the kept descriptor is announced as 4, and c that descriptor
            // 5 is closed.
            std::string answer = std::string(1, static_cast<char>(c + 1)) +
                                 (kept == std::vector<int>{4} ? "k" : "-") +
                                 (::fcntl(5, F_GETFD) < 0 ? "c" : "-");
            // An unusual status, so that "exit status 7" below can come from nothing but this
            // return.
            return sendAll(s, answer) ? 7 : 1;
        });
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->write("a", 1));
    char got[3];
    ASSERT_TRUE(child->read(got, 3));
    EXPECT_EQ(std::string(got, 3), "bkc");
    // The three bytes are used up and the child exits, so this read meets the end of the stream
    // and must report it as closed, not wait.
    auto more = child->read(got, 1);
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().end, ChildEnd::closed);
    EXPECT_EQ(child->end(), "exit status 7");
    EXPECT_EQ(child->end(), "") << "once only";
}

TEST(UserChild, AStopEndsAWaitAtOnceAndTheBusyChildIsStopped) {
    requestStop(0);
    auto child = UserChild::start(std::nullopt, {}, [](int, const std::vector<int>&) {
        ::pause();  // busy forever, as a split or a slow image would be
        return 0;
    });
    ASSERT_TRUE(child) << child.error();
    // The stop has to come from a second thread, as this one is blocked in read. The delay gives
    // the read time to begin waiting.
    std::thread stopper([] {
        std::this_thread::sleep_for(100ms);
        requestStop(SIGTERM);
    });
    auto began = Clock::now();
    char c;
    auto r = child->read(&c, 1);
    // Joined before the first ASSERT, which may return from the test: destroying a thread that is
    // still joinable ends the whole process.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().end, ChildEnd::stopped);
    EXPECT_EQ(child->end(), "signal: terminated");
    EXPECT_LT(Clock::now() - began, 3s);
    // Leaves no stop behind that would cut short the waits of a later test.
    requestStop(0);
}

TEST(UserChild, AChildThatIgnoresTheRequestIsKilledAfterTheGrace) {
    requestStop(0);
    auto child = UserChild::start(std::nullopt, {}, [](int, const std::vector<int>&) {
        ::signal(SIGTERM, SIG_IGN);
        // pause returns once a handled signal arrives, so the loop keeps the child there. With
        // SIGTERM ignored, it takes SIGKILL, which cannot be ignored, to end it.
        for (;;) {
            ::pause();
        }
        return 0;
    });
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(50ms);  // let it ignore SIGTERM first
    auto began = Clock::now();
    // The short grace keeps the test quick. The text must say killed, which shows that the request
    // alone did not end the child.
    EXPECT_EQ(child->end(300ms), "signal: killed");
    EXPECT_LT(Clock::now() - began, 3s);
}

TEST(UserChild, RunsWithTheUsersIds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take on another user's ids";
    }
    User nobody{65534, 65534, {65534}};
    auto child = UserChild::start(nobody, {}, [](int s, const std::vector<int>&) {
        // The saved id counts as much as the other two: a process whose saved id was still 0 could
        // make itself root again.
        uid_t r, e, saved;
        ::getresuid(&r, &e, &saved);
        // One group is expected. Had the child kept more than four, getgroups would return -1,
        // which fails the n == 1 check too.
        gid_t groups[4];
        int n = ::getgroups(4, groups);
        bool ok = r == 65534 && e == 65534 && saved == 65534 && ::getegid() == 65534 && n == 1;
        return sendAll(s, ok ? "y" : "n") ? 0 : 1;
    });
    ASSERT_TRUE(child);
    char c = 0;
    ASSERT_TRUE(child->read(&c, 1));
    EXPECT_EQ(c, 'y');
}

TEST(FileStream, ReaderRefusesShortPayloadsAndLongStrings) {
    std::string payload =
        stream::Writer().u8(1).u64(42).str("sources/install.wim").frame(stream::Frame::entry);
    // Reader takes the payload alone, so the header that frame() puts in front is cut off. The
    // reads must follow the order of the writes, as the payload does not name its fields.
    stream::Reader whole(std::string_view(payload).substr(stream::kHeaderSize));
    EXPECT_EQ(whole.u8(), 1);
    EXPECT_EQ(whole.u64(), 42u);
    EXPECT_EQ(whole.str(), "sources/install.wim");
    EXPECT_TRUE(whole.done());

    // The first two numbers take 1 + 8 of the 12 bytes, which leaves 3, too few for a path of 19
    // characters. The string reads as empty and done() stays false.
    stream::Reader cut(std::string_view(payload).substr(stream::kHeaderSize, 12));
    cut.u8();
    cut.u64();
    EXPECT_EQ(cut.str(), "");
    EXPECT_FALSE(cut.done());

    // One character over the limit. The payload is complete, so it is the length that gets it
    // refused, not missing bytes.
    std::string longPath(stream::kMaxPath + 1, 'a');
    std::string tooLong = stream::Writer().str(longPath).frame(stream::Frame::entry);
    stream::Reader over(std::string_view(tooLong).substr(stream::kHeaderSize));
    EXPECT_EQ(over.str(), "");
    EXPECT_FALSE(over.done());

    stream::Reader leftover(std::string_view("\x01\x02", 2));
    leftover.u8();
    EXPECT_FALSE(leftover.done()) << "a payload must be used up";

    // Copies exactly kHeaderSize bytes into the array decodeHeader takes, so the string must be at
    // least that long.
    auto header = [](std::string bytes) {
        unsigned char b[stream::kHeaderSize];
        std::copy_n(bytes.begin(), stream::kHeaderSize, b);
        return stream::decodeHeader(b);
    };
    // Data frames have a limit of their own, kMaxData, which is itself still accepted; the entry
    // frame below is held to kMaxFrame.
    EXPECT_TRUE(header(stream::encodeHeader(stream::Frame::data, stream::kMaxData)));
    EXPECT_FALSE(header(stream::encodeHeader(stream::Frame::data, stream::kMaxData + 1)));
    EXPECT_FALSE(header(stream::encodeHeader(stream::Frame::entry, stream::kMaxFrame + 1)));
    // The explicit length keeps the zero bytes. Without it the string would end after Q and the
    // copy would read beyond it.
    EXPECT_FALSE(header(std::string("Q\0\0\0\0", 5)));
    // The index counts from 0 and the number in the name from 1, with the first left out: 0 gives
    // install.swm, 1 install2.swm, 2 install3.swm. A folder in front is kept.
    EXPECT_EQ(stream::partPath("sources/install.wim", 0), "sources/install.swm");
    EXPECT_EQ(stream::partPath("sources/install.wim", 2), "sources/install3.swm");
    EXPECT_EQ(stream::partPath("install.wim", 1), "install2.swm");
}

/// What a child sends, whole, before it waits for the helper to close.
UserChild::Body sending(std::string bytes, int status = 0) {
    // The bytes are captured by value because the parameter is gone by the time the child runs the
    // body. The read loop then holds the child until the helper closes its end, so the helper
    // judges the bytes and not an early exit.
    return [bytes, status](int s, const std::vector<int>&) {
        sendAll(s, bytes);
        char c;
        while (::read(s, &c, 1) > 0) {
        }
        return status;
    };
}

// The fields go out in the order the helper reads them, with the reason last; it is empty for a
// Windows image.
std::string inspection(bool windows) {
    return stream::Writer()
        .u8(windows)
        .str("CCCOMA_X64FRE_EN-US_DV9")
        .str("sources/install.wim")
        .str(windows ? "" : "it has no UDF file system")
        .frame(stream::Frame::inspection);
}

std::string entry(const std::string& path, std::uint64_t size, bool dir = false) {
    return stream::Writer().u8(dir).u64(size).str(path).frame(stream::Frame::entry);
}

// Closes the tree with the number of entries sent, folders included, which the helper compares
// with what it received.
std::string end(std::uint64_t count) {
    return stream::Writer().u64(count).frame(stream::Frame::manifestEnd);
}

// The three bytes stand for no real image: the tests pass their own body, which sends ready frames
// and does not read the file.
ImageSource someImage(TempDir& dir) {
    writeFile(dir.path() / "image", {1, 2, 3});
    return ImageSource{base::Fd(::open((dir.path() / "image").c_str(), O_RDONLY | O_CLOEXEC)), 3,
                       (dir.path() / "image").string()};
}

TEST(WindowsFiles, TheTreeAsSentOrARefusal) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);

    // A refused image is still a successful start: the inspection comes back with its reason, and
    // no entries or end frame need follow.
    auto raw = WindowsFiles::start(image, std::nullopt, sending(inspection(false)));
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->kind().windows);
    EXPECT_EQ(raw->kind().reason, "it has no UDF file system");

    auto tree = WindowsFiles::start(image, std::nullopt,
                                    sending(inspection(true) + entry("sources", 0, true) +
                                            entry("sources/install.wim", 9) + end(2)));
    ASSERT_TRUE(tree) << tree.error().message;
    ASSERT_EQ(tree->entries().size(), 2u);
    EXPECT_EQ(tree->entries()[1].path, "sources/install.wim");
    EXPECT_EQ(tree->entries()[1].size, 9u);

    // Each stream breaks one rule. The frame of 1 << 20 bytes is a header with no payload behind
    // it, so it must be refused on its announced length; waiting for the bytes would hang, as the
    // child is waiting too.
    const std::pair<std::string, const char*> refused[] = {
        {inspection(true) + entry("a", 1) + end(2), "count does not match"},
        {entry("a", 1), "no inspection first"},
        {inspection(true) + stream::encodeHeader(stream::Frame::entry, 1 << 20), "a frame of"},
        {inspection(true) + std::string("Q\0\0\0\0", 5), "unknown frame"},
        {inspection(true) + stream::Writer().u8(0).frame(stream::Frame::entry), "malformed entry"},
        {inspection(true) + stream::Writer().frame(stream::Frame::passEnd), "something else"},
        {inspection(true) + stream::Writer()
                                .u8(static_cast<std::uint8_t>(stream::FailureKind::image))
                                .str("splitting install.wim needs 9.3 GB of free space")
                                .frame(stream::Frame::failure),
         "needs 9.3 GB of free space"},
        {inspection(true) + entry("a", 1), "ended (exit status 3)"},
    };
    for (const auto& [bytes, why] : refused) {
        auto body = sending(bytes, 3);
        // This stream just stops before its end frame. With the usual body both sides would wait
        // for each other, so here the child exits by itself, and its status 3 must appear in the
        // message.
        if (std::string(why).starts_with("ended")) {
            body = [bytes](int s, const std::vector<int>&) { return sendAll(s, bytes) ? 3 : 1; };
        }
        auto r = WindowsFiles::start(image, std::nullopt, body);
        ASSERT_FALSE(r) << why;
        EXPECT_EQ(r.error().code, ExitCode::badImage) << why;
        EXPECT_NE(r.error().message.find(why), std::string::npos) << r.error().message;
    }
}

TEST(WindowsFiles, ATreeOfTooManyPathBytesIsRefusedAsItArrives) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);
    auto r = WindowsFiles::start(image, std::nullopt, [](int s, const std::vector<int>&) {
        if (!sendAll(s, inspection(true))) {
            return 1;
        }
        const std::string path(stream::kMaxPath, 'p');
        // Each path is allowed by itself; their sum is too much. The loop sends one entry more
        // than fit: with a limit of 100 and paths of 30, 100 / 30 + 1 = 4 entries carry 120 bytes.
        for (std::size_t i = 0; i <= kMaxTreePathBytes / path.size(); ++i) {
            if (!sendAll(s, entry(path, 1))) {
                return 0;  // the helper stopped reading
            }
        }
        return 0;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ExitCode::badImage);
    // No end frame is sent, so this message has to come from a count kept while the entries
    // arrive.
    EXPECT_NE(r.error().message.find("more than 64 MiB"), std::string::npos) << r.error().message;
}

TEST(WindowsFiles, AFilesBytesMustMatchItsSize) {
    requestStop(0);
    TempDir dir;
    ImageSource image = someImage(dir);
    // Promises one file, a, of 4 bytes; the cases below keep or break that promise.
    auto manifest = inspection(true) + entry("a", 4) + end(1);
    auto file = stream::Writer().u64(4).str("a").frame(stream::Frame::file);
    auto data = [](std::string bytes) {
        return stream::encodeHeader(stream::Frame::data, static_cast<std::uint32_t>(bytes.size())) +
               bytes;
    };
    // The pass's bytes come after the helper asks for them.
    auto pass = [&](std::string after) {
        return [manifest, after](int s, const std::vector<int>&) {
            sendAll(s, manifest);
            // Waits for the first byte of the helper's request without looking at its value. A
            // child that gets none leaves with status 1.
            char c;
            if (::read(s, &c, 1) != 1) {
                return 1;
            }
            sendAll(s, after);
            while (::read(s, &c, 1) > 0) {
            }
            return 0;
        };
    };
    struct Case {
        std::string after;
        ExitCode code;
        const char* why;  // empty: read whole
    };
    // The good case splits the 4 bytes over two frames, so a read must be able to span them. The
    // next two send one byte too many and two too few. The last reports a read failure, which must
    // give writeError although the stage set below says badImage.
    const Case cases[] = {
        {file + data("ab") + data("cd") + stream::Writer().frame(stream::Frame::passEnd),
         ExitCode::ok, ""},
        {file + data("abcde"), ExitCode::badImage, "do not match its size"},
        {file + data("ab") + stream::Writer().u64(1).str("b").frame(stream::Frame::file),
         ExitCode::badImage, "do not match its size"},
        {file + data("ab") +
             stream::Writer()
                 .u8(static_cast<std::uint8_t>(stream::FailureKind::read))
                 .str("reading a from the image failed: Input/output error")
                 .frame(stream::Frame::failure),
         ExitCode::writeError, "Input/output error"},
    };
    for (const auto& c : cases) {
        auto files = WindowsFiles::start(image, std::nullopt, pass(c.after));
        ASSERT_TRUE(files) << files.error().message;
        files->setStage(ExitCode::badImage, "while copying");
        ASSERT_TRUE(files->beginPass(stream::Command::copy));
        auto header = files->nextFile();
        // The outer result tells of a failure and the inner one whether there is a file, so both
        // are tested before use.
        ASSERT_TRUE(header && *header);
        EXPECT_EQ((*header)->path, "a");
        // Exactly the promised size, so the fifth byte of "abcde" has no room and must be refused,
        // not stored.
        std::byte buf[4];
        auto r = files->readData(buf, 4);
        if (c.code == ExitCode::ok) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
            auto last = files->nextFile();
            ASSERT_TRUE(last);
            // After passEnd the call succeeds but holds no file, which is how a reader learns that
            // the pass is complete.
            EXPECT_FALSE(*last);
            continue;
        }
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error().code, c.code) << c.why;
        EXPECT_NE(r.error().message.find(c.why), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace helper
