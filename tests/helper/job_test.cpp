// A whole job on a real loop device that a sysfs fixture shows as a USB disk, with faults
// injected through the Io layer: a failed job never reports 100.
#include "helper/job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "base/subprocess.h"
#include "helper/stop.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

// Runs whole jobs against a loop device, with hooks in the Io layer that fail, corrupt or stop
// them at chosen calls, then checks the error, the progress text and the bytes left on the device.
// The fixture prepares the device, the sysfs look-alike and a progress pipe. A burn uses up that
// pipe, so another must be opened before the next burn in the same test. A stop request outlives
// the job that saw it and has to be cleared with requestStop(0).
constexpr std::size_t kMiB = 1 << 20;

// Ends the value with a newline, as sysfs attributes do; SetUp reads them with getline, which
// strips it.
void put(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text << "\n";
}

bool isBlock(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

/// Which writes or reads a fault hook acts on.
using When = std::function<bool(int fd, std::size_t len, off_t off)>;

/// Writes from byte `offset` of a file on.
When from(std::uint64_t offset) {
    return [offset](int, std::size_t, off_t off) { return off >= static_cast<off_t>(offset); };
}

/// A write hook asking for a stop (kStopLine, or a signal) before each write `when` picks.
auto stopOnWrite(int how, When when) {
    return [how, when](int fd, const void* buf, std::size_t len, off_t off) {
        if (when(fd, len, off)) {
            requestStop(how);
        }
        return ::pwrite(fd, buf, len, off);
    };
}

/// A read hook asking for a stop before each read `when` picks.
auto stopOnRead(int how, When when) {
    return [how, when](int fd, void* buf, std::size_t len, off_t off) {
        if (when(fd, len, off)) {
            requestStop(how);
        }
        return ::pread(fd, buf, len, off);
    };
}

/// A flush hook asking for a stop before every flush.
auto stopOnSync(int how) {
    return [how](int fd) {
        requestStop(how);
        return ::fdatasync(fd);
    };
}

/// A read hook flipping a bit of byte `bad` of the device in the verification's reads.
auto flipOnReadBack(std::uint64_t bad) {
    return [bad](int fd, void* buf, std::size_t len, off_t off) {
        ssize_t n = ::pread(fd, buf, len, off);
        auto start = static_cast<std::uint64_t>(off);
        if (isBlock(fd) && len > 4096 && n > 0 && bad >= start && bad < start + std::uint64_t(n)) {
            static_cast<std::uint8_t*>(buf)[bad - start] ^= 1;
        }
        return n;
    };
}

class JobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root (loop devices)";
        }
        before = randomBytes(diskBytes, 7);
        writeFile(dir.path() / "backing", before);
        loop.emplace(dir.path() / "backing");
        if (loop->path().empty()) {
            GTEST_SKIP() << "no free loop device";
        }
        imageData = randomBytes(9 * kMiB + 123, 8);
        writeFile(dir.path() / "image.iso", imageData);

        // The loop device as a USB disk, in a fixture read instead of /sys/class/block.
        fs::path real = fs::canonical("/sys/class/block/" + loop->name());
        fs::path usb = dir.path() / "devices/pci0000:00/0000:00:14.0/usb1/1-1";
        fs::path block = usb / "1-1:1.0/host9/target9:0:0/9:0:0:0/block" / loop->name();
        fs::create_directories(block / "queue");
        fs::create_directories(dir.path() / "class-block");
        put(usb / "idVendor", "0781");
        for (const char* attr : {"dev", "size", "ro", "queue/logical_block_size"}) {
            std::ifstream in(real / attr);
            std::string value;
            std::getline(in, value);
            put(block / attr, value);
        }
        fs::create_directory_symlink(block, dir.path() / "class-block" / loop->name());
        env.paths.classBlock = dir.path() / "class-block";
        env.io = &io;
        newProgressPipe();
    }

    /// A fresh pipe for the progress of the next job.
    void newProgressPipe() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        progressRead = Fd(fds[0]);
        progressWrite = Fd(fds[1]);
        env.progressFd = progressWrite.get();
    }

    // Runs one job and collects its progress. The write end is closed before draining so that the
    // pipe can reach its end. Nothing reads while the job runs, so all the progress must fit in
    // the pipe's buffer. Afterwards env.progressFd names a closed descriptor, and a further burn
    // needs a new pipe.
    Result<> burn(bool reformat = false) {
        Command cmd{Command::Kind::burn, (dir.path() / imageName).string(), loop->path(), reformat};
        auto r = runJob(cmd, env);
        progressWrite.reset();
        progress = drain(progressRead.get());
        return r;
    }

    std::vector<std::uint8_t> disk() { return readFile(loop->path()); }

    /// What every stopped job that had changed the drive leaves: exit 9 saying `says`, both ends
    /// of the drive zeroed, and the progress short of 100.
    void expectStoppedAndWiped(const Failure& f, const char* says) {
        EXPECT_EQ(f.code, ExitCode::interrupted);
        EXPECT_EQ(f.drive, DriveState::wiped);
        const std::string line = errorLine(f);
        EXPECT_NE(line.find(says), std::string::npos) << line;
        EXPECT_NE(line.find("holds no usable data"), std::string::npos) << line;
        EXPECT_EQ(progress.find("PROGRESS:100"), std::string::npos) << progress;
        const std::vector<std::uint8_t> zeros(kMiB);
        auto now = disk();
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + kMiB, zeros.begin()));
        EXPECT_TRUE(std::equal(now.end() - kMiB, now.end(), zeros.begin()));
    }

    // A member rather than a constant because SetUp sizes the backing file from it, and a derived
    // fixture sets it in its constructor, which runs earlier.
    std::size_t diskBytes = 32 * kMiB;
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the backing file's folder still exists.
    // It is optional because the device can be made only once SetUp has written that file.
    std::optional<LoopDevice> loop;
    std::vector<std::uint8_t> before, imageData;
    std::string imageName = "image.iso";
    FaultyIo io;
    JobEnv env;
    Fd progressRead, progressWrite;
    std::string progress;
};

TEST_F(JobTest, BurnReportsOneHundredOnlyWhenVerified) {
    auto r = burn();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(progress.starts_with("PROGRESS:0\n"));
    EXPECT_TRUE(progress.ends_with("PROGRESS:99\nPROGRESS:100\n")) << progress;
    auto now = disk();
    // Compares the length of the image only; what lies beyond it on the drive is not checked here.
    EXPECT_TRUE(std::equal(imageData.begin(), imageData.end(), now.begin()));
}

// Each fault fails the job with its own exit class, says what the drive holds, and leaves the
// progress short of 100.
TEST_F(JobTest, FaultsFailWithoutReachingOneHundred) {
    struct Case {
        const char* name;
        std::function<void(FaultyIo&)> inject;
        ExitCode code;
        const char* text;
        DriveState drive;
        const char* says;
    };
    auto onDeviceRead = [](std::function<void()> then) {
        return [then](FaultyIo& faulty) {
            faulty.onRead = [then](int fd, void* buf, std::size_t len, off_t off) {
                if (isBlock(fd) && len > 4096) {
                    then();
                }
                return ::pread(fd, buf, len, off);
            };
        };
    };
    const std::uint64_t badByte = 6 * kMiB + 17;
    const std::vector<Case> cases = {
        {"write error mid-way",
         [](FaultyIo& faulty) {
             faulty.onWrite = [](int fd, const void* buf, std::size_t len, off_t off) -> ssize_t {
                 if (off >= static_cast<off_t>(5 * kMiB)) {
                     errno = EIO;
                     return -1;
                 }
                 return ::pwrite(fd, buf, len, off);
             };
         },
         ExitCode::writeError, "Input/output error", DriveState::wiped, "holds no usable data"},
        {"flush error",
         [](FaultyIo& faulty) {
             faulty.onSync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         ExitCode::writeError, "flushing", DriveState::wiped, "holds no usable data"},
        {"corrupted read-back",
         [badByte](FaultyIo& faulty) { faulty.onRead = flipOnReadBack(badByte); },
         ExitCode::verifyMismatch, "at byte 6291473", DriveState::unverified,
         "verification failed at byte 6 291 473"},
        {"out of memory before anything was written",
         [](FaultyIo& faulty) {
             faulty.onWrite = [](int, const void*, std::size_t, off_t) -> ssize_t {
                 throw std::bad_alloc();
             };
         },
         ExitCode::internalError, "bad_alloc", DriveState::untouched, "nothing was written"},
        {"out of memory in the verification", onDeviceRead([] { throw std::bad_alloc(); }),
         ExitCode::internalError, "bad_alloc", DriveState::unverified,
         "written to the drive but not verified"},
        {"SIGTERM mid-write",
         [](FaultyIo& faulty) {
             faulty.onWrite = stopOnWrite(SIGTERM, [](int, std::size_t, off_t off) {
                 return off >= static_cast<off_t>(5 * kMiB) && off < static_cast<off_t>(10 * kMiB);
             });
         },
         ExitCode::interrupted, "stopped by SIGTERM while writing", DriveState::wiped,
         "holds no usable data"},
        // A stop wipes the drive again, whatever the phase: the verification's too.
        {"SIGINT mid-verification", onDeviceRead([] { requestStop(SIGINT); }),
         ExitCode::interrupted, "stopped by SIGINT while verifying", DriveState::wiped,
         "holds no usable data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io = FaultyIo();
        newProgressPipe();
        c.inject(io);
        auto diskBefore = disk();
        auto r = burn();
        requestStop(0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().drive, c.drive);
        const std::string line = errorLine(r.error());
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_NE(line.find(loop->path()), std::string::npos) << line;
        if (c.drive == DriveState::untouched) {
            EXPECT_EQ(disk(), diskBefore);
        }
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
        EXPECT_NE(r.error().message.find(loop->path()), std::string::npos) << r.error().message;
        EXPECT_TRUE(progress.starts_with("PROGRESS:0\n")) << progress;
        EXPECT_EQ(progress.find("PROGRESS:100"), std::string::npos) << progress;
    }
}

// Part-way, the drive must not look like it holds anything: its old partition table and a
// backup GPT at its end are gone, and the image's own first MiB is not there yet.
TEST_F(JobTest, AMidwayWriteErrorLeavesTheDriveWipedAtBothEnds) {
    io.onWrite = [](int fd, const void* buf, std::size_t len, off_t off) -> ssize_t {
        // Limited to the middle of the drive, so that clearing its last MiB succeeds and can be
        // checked below.
        if (off >= static_cast<off_t>(5 * kMiB) && off < static_cast<off_t>(10 * kMiB)) {
            errno = EIO;
            return -1;
        }
        return ::pwrite(fd, buf, len, off);
    };
    auto r = burn();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().drive, DriveState::wiped);
    auto now = disk();
    const std::vector<std::uint8_t> zeros(kMiB);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kMiB, zeros.begin()));
    EXPECT_TRUE(std::equal(now.end() - kMiB, now.end(), zeros.begin()));
    // The range from 1 to 5 MiB already holds the image while the first MiB is still zero, which
    // shows that the start of the image is held back until later.
    EXPECT_TRUE(std::equal(now.begin() + kMiB, now.begin() + 5 * kMiB, imageData.begin() + kMiB));
}

// A STOP line in each phase: exit 9 saying so, and both ends of the drive zeroed again, so no
// table is left that looks valid (the image's own first MiB included, in the verification).
TEST_F(JobTest, AStopInEveryPhaseLeavesTheDriveWipedAtBothEnds) {
    struct Case {
        const char* phase;
        bool reformat;
        std::function<void(FaultyIo&)> inject;
        const char* says;
    };
    const Case cases[] = {
        // The wipe's flush, before mkfs.fat.
        {"format", true, [](FaultyIo& faulty) { faulty.onSync = stopOnSync(kStopLine); },
         "stopped on request while formatting"},
        {"write", false,
         [](FaultyIo& faulty) { faulty.onWrite = stopOnWrite(kStopLine, from(5 * kMiB)); },
         "stopped on request while writing"},
        {"flush", false, [](FaultyIo& faulty) { faulty.onSync = stopOnSync(kStopLine); },
         "stopped on request while flushing"},
        {"verify", false,
         [](FaultyIo& faulty) {
             faulty.onRead = stopOnRead(kStopLine, [](int fd, std::size_t len, off_t) {
                 return isBlock(fd) && len > 4096;
             });
         },
         "stopped on request while verifying"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        io = FaultyIo();
        c.inject(io);
        auto r = burn(c.reformat);
        // The fault's hook stops only once: the wipe after the stop flushes too.
        requestStop(0);
        ASSERT_FALSE(r);
        expectStoppedAndWiped(r.error(), c.says);
        newProgressPipe();
    }
}

// A save never writes the drive; a read error or a stop while it reads leaves nothing in the
// folder (the child's temporary files gone) and no 100; a save that ends well leaves the file and
// its sum.
TEST_F(JobTest, ASaveThatFailsOrStopsLeavesNothingAndNeverWritesTheDrive) {
    const fs::path folder = dir.path() / "saved";
    fs::create_directory(folder);
    auto deviceReadAt = [](std::uint64_t at, std::function<ssize_t()> then) {
        return [at, then](FaultyIo& faulty) {
            faulty.onRead = [at, then](int fd, void* buf, std::size_t len, off_t off) {
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) &&
                    static_cast<std::uint64_t>(off) >= at) {
                    if (ssize_t r = then(); r < 0) {
                        return r;
                    }
                }
                return ::pread(fd, buf, len, off);
            };
        };
    };
    struct Case {
        const char* name;
        std::function<void(FaultyIo&)> inject;
        ExitCode code;
        std::string says;
    };
    const Case cases[] = {
        {"read error", deviceReadAt(6 * kMiB, [] { return errno = EIO, ssize_t{-1}; }),
         ExitCode::writeError,
         "reading " + loop->path() + " failed at byte " + std::to_string(8 * kMiB)},
        {"stop", deviceReadAt(9 * kMiB, [] { return requestStop(kStopLine), ssize_t{0}; }),
         ExitCode::interrupted, "stopped on request while reading " + loop->path()},
        {"none", [](FaultyIo&) {}, ExitCode::ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io = FaultyIo();
        c.inject(io);
        io.onWrite = [](int, const void*, std::size_t, off_t) -> ssize_t {
            ADD_FAILURE() << "a save wrote the drive";
            errno = EIO;
            return -1;
        };
        Command cmd;
        cmd.kind = Command::Kind::save;
        cmd.device = loop->path();
        cmd.output = (folder / "x.img.zst").string();
        auto r = runJob(cmd, env);
        requestStop(0);
        progressWrite.reset();
        progress = drain(progressRead.get());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        if (c.code == ExitCode::ok) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(left, (std::vector<std::string>{"x.img.zst", "x.img.zst.sha256"}));
            EXPECT_TRUE(progress.ends_with("PROGRESS:99\nPROGRESS:100\n")) << progress;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, c.code);
            const std::string line = errorLine(r.error());
            EXPECT_NE(line.find(c.says), std::string::npos) << line;
            EXPECT_TRUE(line.ends_with("the drive was not changed, and nothing was saved")) << line;
            EXPECT_EQ(left, std::vector<std::string>{});
            EXPECT_EQ(progress.find("PROGRESS:100"), std::string::npos) << progress;
        }
        EXPECT_EQ(disk(), before);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        progressRead = Fd(fds[0]);
        progressWrite = Fd(fds[1]);
        env.progressFd = progressWrite.get();
    }
}

// A compressed image: decoded in a child, its read-back checked against the hashes taken while
// writing (the failure names the 4 MiB range), and a stop mid-write ends the child too.
TEST_F(JobTest, ACompressedImageFailsByItsChunksAndStopsWithItsDecoder) {
    if (std::system(("xz -T1 -c " + (dir.path() / "image.iso").string() + " >" +
                     (dir.path() / "image.img.xz").string())
                        .c_str()) != 0) {
        GTEST_SKIP() << "no xz";
    }
    imageName = "image.img.xz";
    io.onRead = flipOnReadBack(6 * kMiB + 17);
    auto r = burn();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ExitCode::verifyMismatch);
    EXPECT_NE(errorLine(r.error()).find("between bytes 5 242 880 and 9 437 183"), std::string::npos)
        << errorLine(r.error());
    auto now = disk();
    EXPECT_TRUE(std::equal(imageData.begin(), imageData.end(), now.begin()));

    io = FaultyIo();
    newProgressPipe();
    io.onWrite = stopOnWrite(SIGTERM, from(5 * kMiB));
    r = burn();
    requestStop(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ExitCode::interrupted);
    EXPECT_EQ(r.error().drive, DriveState::wiped);
    // No child of ours is left: it was killed and reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

/// A Windows-like installer made by tests/lib/windows-image, or "" when it cannot be made here.
std::string windowsImage(const char* kind) {
    // Two things can go wrong: the tool may not start, which leaves run empty, or it may start and
    // fail, which shows in outcome. Both give the empty string that makes the caller skip.
    auto run = base::runCollecting({std::string(VANTELIO_TEST_LIB) + "/windows-image", kind});
    if (!run || !run->outcome) {
        return "";
    }
    return run->output.substr(0, run->output.find('\n'));
}

/// Jobs on a drive a FAT32 partition fits on.
class WindowsJobTest : public JobTest {
  protected:
    // Set in the constructor because SetUp, which creates the backing file, runs after it.
    WindowsJobTest() { diskBytes = 64 * kMiB; }
};

// A Windows installer stopped by a STOP line in each phase that changes the drive (the format
// once mkfs.fat's file system is being copied in, the copy, the verification): exit 9 saying
// so, and both ends of the drive zeroed, so neither the GPT nor its protective MBR is left.
// (A stop while install.wim is split or mkfs.fat runs comes before any change: windows.sh and
// windows-large.sh.)
TEST_F(WindowsJobTest, AStopInEveryPhaseLeavesNoTable) {
    imageName = windowsImage("small");
    if (imageName.empty()) {
        GTEST_SKIP() << "no Windows-like image (genisoimage, wimtools, grub-efi-amd64-bin)";
    }
    auto onBlock = [](int fd, std::size_t, off_t) { return isBlock(fd); };
    struct Case {
        const char* phase;
        std::function<void(FaultyIo&)> inject;
        const char* says;
    };
    const Case cases[] = {
        // The wipe's first write.
        {"format", [&](FaultyIo& faulty) { faulty.onWrite = stopOnWrite(kStopLine, onBlock); },
         "stopped on request while formatting"},
        // The files' first full window.
        {"copy",
         [](FaultyIo& faulty) {
             faulty.onWrite = stopOnWrite(kStopLine, [](int fd, std::size_t len, off_t) {
                 return isBlock(fd) && len == 4 * kMiB;
             });
         },
         "stopped on request while copying files"},
        {"verify", [&](FaultyIo& faulty) { faulty.onRead = stopOnRead(kStopLine, onBlock); },
         "stopped on request while verifying"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        io = FaultyIo();
        c.inject(io);
        auto r = burn();
        requestStop(0);
        ASSERT_FALSE(r);
        expectStoppedAndWiped(r.error(), c.says);
        EXPECT_NE(progress.find(std::string("PHASE:") + c.phase), std::string::npos) << progress;
        newProgressPipe();
    }
    // Unstopped, the same job writes the stick whole.
    io = FaultyIo();
    auto r = burn();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(progress.ends_with("PROGRESS:100\n")) << progress;
    auto now = disk();
    EXPECT_EQ(std::string(now.begin() + 512, now.begin() + 520), "EFI PART");
}

// A stick that silently loses one sector's write, wherever the job wrote: the read-back finds
// it (exit 7), naming the drive's byte and what lies there. The sector holds other bytes than
// the job would write (those of a good run, inverted), so that the first differing byte is the
// sector's first.
TEST_F(WindowsJobTest, ALostWriteAnywhereFailsTheVerification) {
    imageName = windowsImage("small");
    if (imageName.empty()) {
        GTEST_SKIP() << "no Windows-like image (genisoimage, wimtools, grub-efi-amd64-bin)";
    }
    auto good = burn();
    ASSERT_TRUE(good) << good.error().message;
    const std::vector<std::uint8_t> written = disk();
    auto le = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            v = v << 8 | written[kMiB + at + static_cast<std::size_t>(i)];
        }
        return v;
    };
    const std::uint64_t sector = le(11, 2), reserved = le(14, 2), fats = written[kMiB + 16],
                        fatSectors = le(36, 4), backup = le(50, 2);
    ASSERT_EQ(fats, 2u);
    struct Case {
        std::uint64_t at;
        const char* names;
    };
    const Case cases[] = {
        {kMiB, "the file system's boot sector"},
        {kMiB + backup * sector, "the backup of the file system's boot sector"},
        {kMiB + 2 * sector, "the file system's reserved sectors"},
        {kMiB + (reserved + 2 * fatSectors - 1) * sector, "file allocation table 2"},
        {0, "the protective MBR"},
        {40 * 512, "the zeros before the partition"},
        {diskBytes - kMiB, "the zeros after the partition"},
        {diskBytes - 512, "the partition table's backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        std::vector<std::uint8_t> other(written.begin() + static_cast<std::ptrdiff_t>(c.at),
                                        written.begin() + static_cast<std::ptrdiff_t>(c.at) + 512);
        for (auto& b : other) {
            b = static_cast<std::uint8_t>(~b);
        }
        {
            Fd raw(::open(loop->path().c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(::pwrite(raw.get(), other.data(), other.size(), static_cast<off_t>(c.at)),
                      512);
            ASSERT_EQ(::fsync(raw.get()), 0);
        }
        // Every write over that sector leaves it as it was.
        io = FaultyIo();
        io.onWrite = [&](int fd, const void* buf, std::size_t len, off_t off) {
            struct stat st {};
            const auto at = static_cast<off_t>(c.at);
            if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || at < off ||
                at >= off + static_cast<off_t>(len)) {
                return ::pwrite(fd, buf, len, off);
            }
            AlignedBuffer kept(len, 4096);  // the drive is open O_DIRECT
            std::memcpy(kept.data(), buf, len);
            std::memcpy(kept.data() + (at - off), other.data(), other.size());
            return ::pwrite(fd, kept.data(), len, off);
        };
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        progressRead = Fd(fds[0]);
        progressWrite = Fd(fds[1]);
        env.progressFd = progressWrite.get();
        auto r = burn();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ExitCode::verifyMismatch) << r.error().message;
        const std::string line = errorLine(r.error());
        EXPECT_NE(line.find("verification failed at byte " + groupDigits(c.at) + ": "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(c.names), std::string::npos) << line;
        EXPECT_EQ(progress.find("PROGRESS:100"), std::string::npos) << progress;
    }
}

}  // namespace
}  // namespace helper
