// The writer and verifier over real file descriptors (regular files opened O_DIRECT, like the
// device), with faults injected through the Io layer.
#include "helper/write/writer.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "helper/stop.h"
#include "helper/write/verify.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

// Sizes below are built from this `std::size_t`. The tests also take it to be the length of the
// first piece of the device, the one that is written last.
constexpr std::size_t kMiB = 1 << 20;
// A multiple of 4096, so an image of exactly this size needs no padding under O_DIRECT. It is
// larger than the 9 MiB + 123 images, which leaves a tail whose old bytes can be checked.
constexpr std::size_t kDeviceSize = 12 * kMiB;

/// An image file and a "device" file prefilled with other random bytes.
class WriterTest : public ::testing::Test {
  protected:
    // Opening with O_DIRECT fails on a file system that lacks it, so a probe file is tried first.
    // A skip here also keeps the test's body from running.
    void SetUp() override {
        writeFile(dir.path() / "probe", randomBytes(4096, 0));
        Fd probe(::open((dir.path() / "probe").c_str(), O_RDWR | O_DIRECT | O_CLOEXEC));
        if (!probe) {
            GTEST_SKIP() << "the temporary directory's file system has no O_DIRECT";
        }
    }
    // Sets up both files and opens them afresh, so a test may call it once per round of a loop.
    // The two seeds differ, so a stretch that was never written does not pass for image data.
    void prepare(std::size_t imageSize, std::size_t deviceSize = kDeviceSize) {
        imageData = randomBytes(imageSize, 1);
        deviceBefore = randomBytes(deviceSize, 2);
        writeFile(dir.path() / "image", imageData);
        writeFile(dir.path() / "device", deviceBefore);
        image = ImageSource{};
        image.fd = Fd(::open((dir.path() / "image").c_str(), O_RDONLY | O_CLOEXEC));
        image.size = imageSize;
        image.path = "image.iso";
        // All I/O goes through the descriptor; "/dev/sdz" is only the name that the tests look for
        // in error messages.
        device = {Fd(::open((dir.path() / "device").c_str(), O_RDWR | O_DIRECT | O_CLOEXEC)),
                  deviceSize, 512, "/dev/sdz"};
        ASSERT_TRUE(image.fd && device.fd);
    }
    std::vector<std::uint8_t> deviceNow() { return readFile(dir.path() / "device"); }

    TempDir dir;
    std::vector<std::uint8_t> imageData, deviceBefore;
    ImageSource image;
    DeviceTarget device;
    // No test here looks at the progress, so descriptor -1 and a total of 1 will do.
    Progress progress{-1, 1};
    // With no hook set the calls reach the real files. A hook stays set until it is replaced, also
    // across the rounds of a loop.
    FaultyIo io;
    // Handed to writeImage() first and then to verifyImage(), so a verification needs the same
    // object that the write before it was given.
    Written written;
};

// 5 GiB is there because its offsets do not fit in 32 bits. For a size of 1 the inner loop has
// nothing to visit, and the one piece at offset 0 must be 1 byte long.
TEST(WriteOrder, FirstMebibyteLastAndEveryByteOnce) {
    for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{kMiB}, std::uint64_t{kMiB + 1},
                               std::uint64_t{9 * kMiB + 123}, std::uint64_t{5} << 30}) {
        auto order = writeOrder(size);
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back().offset, 0u) << size;
        std::uint64_t covered = 0;
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            // Each piece must start where the one before it ended, which rules out both gaps and
            // overlaps. With the head's length added, the sum below must be the whole size.
            EXPECT_EQ(order[i].offset, kHeadSize + covered) << size;
            EXPECT_LE(order[i].length, kChunkSize);
            covered += order[i].length;
        }
        EXPECT_EQ(covered + order.back().length, size);
    }
}

// Sizes around the block, head and chunk boundaries; the tail keeps the device's own bytes.
TEST_F(WriterTest, WritesAndVerifiesByteIdenticalLeavingTheRestAlone) {
    for (std::size_t size :
         {std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{4096 + 7}, kMiB - 1, kMiB,
          kMiB + 1, 9 * kMiB + 123, kDeviceSize}) {
        SCOPED_TRACE(size);
        prepare(size);
        ASSERT_TRUE(writeImage(image, device, io, progress, written));
        ASSERT_TRUE(flushDevice(device, io));
        auto verified = verifyImage(image, device, io, progress, written);
        EXPECT_TRUE(verified) << verified.error().message;
        auto now = deviceNow();
        EXPECT_TRUE(std::equal(imageData.begin(), imageData.end(), now.begin()));
        // O_DIRECT moves whole blocks, so the end of an image shares its last block with old data:
        // with 511 bytes, byte 511 must come back as it was. For an image as large as the device
        // this range is empty.
        EXPECT_TRUE(std::equal(now.begin() + static_cast<long>(size), now.end(),
                               deviceBefore.begin() + static_cast<long>(size)));
    }
}

TEST_F(WriterTest, NothingTouchesTheFirstMebibyteBeforeTheLastWrite) {
    prepare(9 * kMiB + 123);
    std::vector<std::pair<off_t, std::size_t>> writes;
    // Notes each write in the order it is issued and then carries it out, so the write itself
    // still succeeds.
    io.onWrite = [&](int fd, const void* buf, std::size_t len, off_t off) {
        writes.emplace_back(off, len);
        return ::pwrite(fd, buf, len, off);
    };
    ASSERT_TRUE(writeImage(image, device, io, progress, written));
    // Guards back() against an empty list and makes sure that the loop below has at least one
    // earlier write to check.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.back(), (std::pair<off_t, std::size_t>{0, kMiB}));
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
        EXPECT_GE(writes[i].first, static_cast<off_t>(kMiB));
    }
}

TEST_F(WriterTest, ShortTransfersAndInterruptionsAreResumed) {
    prepare(9 * kMiB + 123);
    // The image is read on its own thread: one counter per side.
    int writes = 0;
    int reads = 0;
    io.onWrite = [&](int fd, const void* buf, std::size_t len, off_t off) -> ssize_t {
        // Calls 3, 6, 9 and so on write nothing and fail as an interrupted pwrite() does; the same
        // bytes have to be offered again.
        if (++writes % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        // Claim a little less than was written, off the block grid.
        ssize_t n = ::pwrite(fd, buf, std::min<std::size_t>(len, 3 * 4096), off);
        // A write of 12288 bytes is reported as 12188, which is no multiple of 512, so the writer
        // cannot simply go on from there under O_DIRECT. Up to 4096 bytes are reported in full: a
        // last block of 512 claimed as 412 each time would never be finished.
        return n > 4096 ? n - 100 : n;
    };
    io.onRead = [&](int fd, void* buf, std::size_t len, off_t off) -> ssize_t {
        // Only the image's reads are cut to 100000 bytes and interrupted. Reads of the device pass
        // through below without touching `reads`, so that counter stays with one thread.
        if (fd == image.fd.get()) {
            if (++reads % 4 == 0) {
                errno = EINTR;
                return -1;
            }
            return ::pread(fd, buf, std::min<std::size_t>(len, 100000), off);
        }
        return ::pread(fd, buf, len, off);
    };
    auto wrote = writeImage(image, device, io, progress, written);
    ASSERT_TRUE(wrote) << wrote.error().message;
    auto verified = verifyImage(image, device, io, progress, written);
    EXPECT_TRUE(verified) << verified.error().message;
    auto now = deviceNow();
    EXPECT_TRUE(std::equal(imageData.begin(), imageData.end(), now.begin()));
}

TEST_F(WriterTest, VerificationReportsTheFirstDifferingByte) {
    // One position in the head that is written last, one in the middle, and the very last byte of
    // the image.
    for (std::uint64_t bad : {std::uint64_t{0}, 5 * kMiB + 3, 9 * kMiB + 122}) {
        SCOPED_TRACE(bad);
        prepare(9 * kMiB + 123);
        ASSERT_TRUE(writeImage(image, device, io, progress, written));
        // The read-back comes back with one byte altered.
        io.onRead = [&](int fd, void* buf, std::size_t len, off_t off) {
            ssize_t n = ::pread(fd, buf, len, off);
            auto start = static_cast<std::uint64_t>(off);
            // The file itself stays correct; only the buffer is changed. For `bad` = 5 MiB + 3, a
            // read that starts at 5 MiB gets its byte 3 flipped. Testing n > 0 first keeps a
            // failed read's -1 from being converted to a huge unsigned length.
            if (fd == device.fd.get() && n > 0 && bad >= start && bad < start + std::uint64_t(n)) {
                static_cast<std::uint8_t*>(buf)[bad - start] ^= 0x5a;
            }
            return n;
        };
        auto verified = verifyImage(image, device, io, progress, written);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().code, ExitCode::verifyMismatch);
        EXPECT_NE(verified.error().message.find("at byte " + std::to_string(bad) + ""),
                  std::string::npos)
            << verified.error().message;
        // The hook refers to this round's `bad`, so it must be gone before the next round writes
        // through the same `io`.
        io.onRead = nullptr;
    }
}

TEST_F(WriterTest, AWriteErrorMidwayStopsBeforeTheFirstMebibyte) {
    prepare(9 * kMiB + 123);
    io.onWrite = [&](int fd, const void* buf, std::size_t len, off_t off) -> ssize_t {
        // The test is on where a write starts, so pieces that start between 1 MiB and 5 MiB still
        // reach the device. The failure therefore comes after real changes, with only the head
        // still to go.
        if (off >= static_cast<off_t>(5 * kMiB)) {
            errno = EIO;
            return -1;
        }
        return ::pwrite(fd, buf, len, off);
    };
    auto wrote = writeImage(image, device, io, progress, written);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().code, ExitCode::writeError);
    EXPECT_NE(wrote.error().message.find("/dev/sdz"), std::string::npos);
    EXPECT_NE(wrote.error().message.find("Input/output error"), std::string::npos);
    auto now = deviceNow();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kMiB, deviceBefore.begin()));
}

TEST_F(WriterTest, FailuresOfTheImageAndTheFlushAreWriteErrors) {
    prepare(3 * kMiB);
    // The file still holds 3 MiB, so the reader meets its end 1 MiB early. The device has 12 MiB,
    // so the size alone is no ground for a refusal.
    image.size = 4 * kMiB;  // the file shrank after it was opened
    auto shrunk = writeImage(image, device, io, progress, written);
    ASSERT_FALSE(shrunk);
    EXPECT_EQ(shrunk.error().code, ExitCode::writeError);
    EXPECT_NE(shrunk.error().message.find("shorter"), std::string::npos);

    image.size = 3 * kMiB;
    io.onSync = [](int) {
        errno = EIO;
        return -1;
    };
    auto flushed = flushDevice(device, io);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().code, ExitCode::writeError);
}

TEST_F(WriterTest, AnImageLargerThanTheDeviceWritesNothing) {
    // The image is too large by just 512 bytes. The refusal must come before any write, hence the
    // comparison of the whole device below.
    prepare(kDeviceSize, kDeviceSize - 512);
    auto wrote = writeImage(image, device, io, progress, written);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().code, ExitCode::refusedTarget);
    EXPECT_EQ(deviceNow(), deviceBefore);
}

// A read that never returns (a network or FUSE file system that stopped answering) must not
// hold up a stop: the wait ends, and the reader is left behind with its read.
TEST_F(WriterTest, AStopEndsTheWaitForAStalledRead) {
    struct Case {
        const char* what;
        bool verify;
        const char* says;
    };
    const Case cases[] = {
        {"the image, while writing", false, "stopped on request while writing /dev/sdz"},
        {"the read-back, while verifying", true, "stopped on request while verifying /dev/sdz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(9 * kMiB + 123);
        if (c.verify) {
            // Verification needs a finished write and its `written`, so this one goes through the
            // ordinary `io`; only the read-back stalls.
            ASSERT_TRUE(writeImage(image, device, io, progress, written));
        }
        // Leaked on purpose: the stalled read goes on after the test has moved on.
        auto* stall = new FaultyIo;
        // Shared with the hook by value, because the reader left behind still polls it after this
        // round's variables are gone.
        auto released = std::make_shared<std::atomic<bool>>(false);
        const int stalledFd = c.verify ? device.fd.get() : image.fd.get();
        stall->onRead = [stalledFd, released](int fd, void* buf, std::size_t len, off_t off) {
            // Reads that start below 2 MiB go through, so the stall hits a job already under way.
            if (fd == stalledFd && off >= static_cast<off_t>(2 * kMiB)) {
                while (!*released) {
                    ::usleep(10'000);
                }
                // Once released, the read fails without using `buf` or `fd`: by then the next
                // prepare() may have replaced the descriptor.
                errno = EIO;
                return ssize_t{-1};
            }
            return ::pread(fd, buf, len, off);
        };
        // The delay gives the job time to reach the stalled read before the stop arrives.
        std::thread stopper([] {
            ::usleep(200'000);
            requestStop(kStopLine);
        });
        const auto started = std::chrono::steady_clock::now();
        auto r = c.verify ? verifyImage(image, device, *stall, progress, written)
                          : writeImage(image, device, *stall, progress, written);
        const auto took = std::chrono::steady_clock::now() - started;
        // Joined before the stop is cleared; a request arriving after the clearing would end the
        // next round's write.
        stopper.join();
        requestStop(0);
        *released = true;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ExitCode::interrupted);
        EXPECT_EQ(r.error().message, c.says);
        // A generous bound that only a hang exceeds; bench/stop measures the real figure.
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

/// In a child started by UserChild: its message socket (the only one it holds).
int childSocket() {
    for (int fd = 3; fd < 1024; ++fd) {
        int type = 0;
        socklen_t len = sizeof type;
        // For a closed number or a descriptor that is no socket, getsockopt() fails and the search
        // goes on.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET) {
            return fd;
        }
    }
    return -1;
}

// A stop that comes while the decoding child ends, after its last word, is honoured there: the
// first MiB, held until then, is never written.
TEST_F(WriterTest, AStopWhileTheDecoderEndsLeavesTheFirstMebibyteUnwritten) {
    prepare(3 * kMiB);
    requestStop(0);
    // The child sends this process a real SIGTERM; without the handlers it would end the test
    // program.
    catchStopSignals();
    auto opened = openImageWith("/home/me/image.xz", std::nullopt, [this](ChildChannel& channel) {
        const std::uint64_t size = imageData.size();
        channel.send(image_child::kCompressed, size, 0, "xz");
        channel.send(image_child::kSize, size);
        channel.write(std::as_bytes(std::span(imageData)));
        channel.closeStream();
        channel.send(image_child::kDone, size);
        // Once the helper has taken that last word it waits for this process to end; the stop
        // comes then.
        const int socket = childSocket();
        int queued = 1;
        // SIOCOUTQ tells how much of what was sent is still unread, so zero means the last message
        // has been taken. Pausing after the signal keeps the child alive, so the helper is still
        // waiting for its end when the stop comes.
        while (::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0) {
            ::usleep(1000);
        }
        ::kill(::getppid(), SIGTERM);
        ::pause();
    });
    ASSERT_TRUE(opened) << opened.error().message;
    // Takes the size message, which the child sends ahead of the data, so it has to come before
    // writeImage().
    ASSERT_TRUE(readImageSize(*opened, {}));
    auto r = writeImage(*opened, device, io, progress, written);
    // Cleared before the first assertion, since a failing ASSERT returns at once and would leave
    // the stop set for later tests.
    requestStop(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ExitCode::interrupted);
    EXPECT_EQ(r.error().message, "stopped by SIGTERM while writing /dev/sdz");
    auto now = deviceNow();
    // Only the head is compared: the pieces after it may already have been written when the stop
    // came.
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kMiB, deviceBefore.begin()));
}

}  // namespace
}  // namespace helper
