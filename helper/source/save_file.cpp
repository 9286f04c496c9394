/*
 * Splits a save between two processes: the helper's SaveFile pushes the drive's bytes down a pipe,
 * and saveWork, in a child, encodes them into a temporary file, reads that back and streams the
 * decoded bytes for comparison. Messages of type Kind mark the turns, so the helper's calls must
 * come in the order start, write, finishWriting, readBack, finishReadBack, commit. The globals
 * gFolder, gTemp and gMade belong to the child and serve its SIGTERM handler. A failure travels
 * back as a code and a sentence, which the helper turns into its own Result.
 */
#include "helper/source/save_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "helper/source/decode.h"
#include "helper/source/encode.h"
#include "helper/stop.h"

namespace helper {
namespace {

/// What the child says, in order: kReady once the file can be made; kWritten (a = the file's
/// size) once it is complete and flushed; kDecoded (a = decoded bytes, text = the file's
/// SHA-256) once the stream of its decoded bytes has ended; kCommitted once it has its name
/// and its .sha256. kFailed (a = exit code, text) at any point. The helper sends kCommit.
enum Kind : std::uint32_t {
    kReady = 1,
    kWritten,
    kDecoded,
    kCommitted,
    kCommit,
    kFailed = UINT32_MAX,  // also what UserChild sends when the work cannot start
};

constexpr std::size_t kPiece = 1 << 20;
/// The least room a compressed image is started with: less is a full file system.
constexpr std::uint64_t kLeastRoom = 1 << 20;

// --- The child's side. Its temporary files are removed whatever ends it but SIGKILL: a stop
// reaches it as SIGTERM (UserChild's grace), as does the helper's death (its parent-death
// signal), and the handler removes them unless they already have their names.

int gFolder = -1;
// Fixed arrays, because a signal handler must not allocate. Slot 0 is the image, slot 1 its sum.
// The longest name makeTemp builds has 1 + 200 + 1 + 6 + 5 = 213 characters and fits with its
// terminator; a longer stem or suffix must still stay below 256.
char gTemp[2][256];
volatile sig_atomic_t gMade[2] = {0, 0};

// Runs in normal flow and inside the signal handler, so it may use async-signal-safe calls alone.
// Clearing the mark makes a second call do nothing for that slot.
void removeTemps() {
    for (int i = 0; i < 2; ++i) {
        if (gMade[i]) {
            ::unlinkat(gFolder, gTemp[i], 0);
            gMade[i] = 0;
        }
    }
}

extern "C" void onTerminate(int) {
    removeTemps();
    ::_exit(9);
}

/// SIGTERM held off for the scope (while a temporary file is made and noted, and while the
/// files are renamed).
struct HoldTerminate {
    sigset_t set{}, old{};
    HoldTerminate() {
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    // A SIGTERM that arrived meanwhile is delivered here, when the marks in gMade are up to date.
    // Restoring the old mask, instead of unblocking, keeps an outer hold in force.
    ~HoldTerminate() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// What saveWork needs, filled by position in SaveFile::start, so the order of the fields matters.
struct Request {
    std::string output;
    std::uint64_t size = 0;
    Format format = Format::raw;
    int in = -1;      ///< the read end of the bytes from the helper
    // While this copy stays open, the child's own read of the pipe cannot reach end of file when
    // the helper closes its end.
    int unused = -1;  ///< the helper's write end, closed here
    pid_t helper = 0;
    std::vector<int> helperOnly;  ///< the helper's own descriptors (the disk), closed here
};

/// The child's failure: the message, and the temporary files gone.
void failWith(ChildChannel& channel, ExitCode code, const std::string& text) {
    removeTemps();
    channel.send(kFailed, static_cast<std::uint64_t>(code), 0, text);
}

/// Why `name` in the folder cannot be replaced by a rename, or "".
std::string notReplaceable(int folder, const struct stat& dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? "" : errnoText(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return "it is a symbolic link (choose the file itself, or another name)";
    }
    if (S_ISDIR(st.st_mode)) {
        return "it is a folder";
    }
    if (!S_ISREG(st.st_mode)) {
        return "it is not a regular file";
    }
    const uid_t me = ::geteuid();
    // In a sticky folder a file may be replaced by its owner, the folder's owner or root. In a
    // folder of uid 0 with mode 1777, uid 1000 is refused a file of uid 1001, although makeTemp
    // would succeed there and not reveal it.
    if ((dir.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && dir.st_uid != me) {
        return "it belongs to another user, whom alone this folder lets replace it";
    }
    return "";
}

/// Makes `.BASE.XXXXXX.part` in the folder with O_EXCL, noted as temporary file `slot`.
std::expected<base::Fd, int> makeTemp(const std::string& base, int slot) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string stem(1, '.');
    stem.append(base, 0, 200).push_back('.');
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random) {
            return std::unexpected(errno);
        }
        std::string name = stem;
        for (unsigned char r : random) {
            name += kChars[r % (sizeof kChars - 1)];
        }
        name += ".part";
        // Held from before the file exists until gMade notes it: a SIGTERM between the two would
        // end the child and leave a file that removeTemps does not know.
        HoldTerminate hold;
        base::Fd fd(::openat(gFolder, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (fd) {
            std::memcpy(gTemp[slot], name.c_str(), name.size() + 1);
            gMade[slot] = 1;
            return fd;
        }
        if (errno != EEXIST) {
            return std::unexpected(errno);
        }
    }
    return std::unexpected(EEXIST);
}

/// The code of a failure the child said in `text`, from the forms its sentences take; none for
/// another form.
Coded savedChildCoded(const std::string& output, const std::string& text) {
    // These prefixes repeat the wording of refuse and writeFailure, so a change there must be made
    // here too. From "cannot write /d/a.img: its file system is full (No space left)" comes the
    // code outputFull with the detail "No space left"; without that form the code is
    // cannotWriteOutput.
    const std::string save = "cannot save to " + output + ": ";
    const std::string write = "cannot write " + output + ": ";
    constexpr std::string_view full = "its file system is full (";
    if (text.starts_with(save)) {
        return {codes::cannotSave, {{"output", output}, {"detail", text.substr(save.size())}}};
    }
    if (text.starts_with(write)) {
        std::string why = text.substr(write.size());
        if (why.starts_with(full) && why.ends_with(')')) {
            return {codes::outputFull,
                    {{"output", output},
                     {"detail", why.substr(full.size(), why.size() - full.size() - 1)}}};
        }
        return {codes::cannotWriteOutput, {{"output", output}, {"detail", std::move(why)}}};
    }
    return {};
}

// For EIO the encoder's own explanation, if it has one, replaces the errno text. The encoder must
// still exist, so calls come before its reset.
std::string writeFailure(const std::string& output, int err, const Encoder& encoder) {
    if (err == ENOSPC || err == EDQUOT) {
        return "cannot write " + output + ": its file system is full (" + errnoText(err) + ")";
    }
    if (err == EIO && !encoder.why().empty()) {
        return "cannot write " + output + ": " + encoder.why();
    }
    return "cannot write " + output + ": " + errnoText(err);
}

// Works through the order of Kind: check and create, encode, read back, wait for kCommit, rename.
// A failed send, or an end of file on the pipe, means the helper no longer takes part, so the
// child removes its files and returns without a message.
void saveWork(const Request& req, ChildChannel& channel) {
    ::close(req.unused);
    for (int fd : req.helperOnly) {
        ::close(fd);
    }
    // A stop, and the helper's end, reach the child as SIGTERM, which removes what it made.
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A helper that died before prctl took effect causes no signal, so the parent is compared with
    // the id recorded before the start. Nothing has been made yet, so nothing needs removing.
    if (::getppid() != req.helper) {
        return;
    }
    const std::string& output = req.output;
    const auto slash = output.rfind('/');
    const std::string folder = slash == 0 ? "/" : output.substr(0, slash);
    const std::string name = output.substr(slash + 1);
    const std::string sumName = name + ".sha256";
    auto refuse = [&](const std::string& why) {
        failWith(channel, ExitCode::badImage, "cannot save to " + output + ": " + why);
    };
    // The 7 is the length of ".sha256": with a NAME_MAX of 255 the image's name may have at most
    // 248 bytes.
    if (name.empty() || name == "." || name == ".." || name.size() + 7 > NAME_MAX) {
        return refuse("not a name a file can have here");
    }
    base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return refuse("cannot open the folder " + folder + ": " + errnoText(errno));
    }
    // The files are made, removed and renamed through this descriptor, so they stay in the folder
    // that was checked even if its path changes meanwhile. `dir` keeps it open until saveWork
    // returns.
    gFolder = dir.get();
    struct stat dirStat {};
    if (::fstat(dir.get(), &dirStat) != 0) {
        return refuse("cannot read the folder " + folder + ": " + errnoText(errno));
    }
    for (const std::string* which : {&name, &sumName}) {
        if (std::string why = notReplaceable(dir.get(), dirStat, *which); !why.empty()) {
            return refuse(*which == name ? why : folder + "/" + sumName + " is in the way: " + why);
        }
    }
    auto file = makeTemp(name, 0);
    if (!file) {
        return refuse("cannot create a file in the folder " + folder + ": " +
                      errnoText(file.error()));
    }
    auto sum = makeTemp(sumName, 1);
    if (!sum) {
        return refuse("cannot create a file in the folder " + folder + ": " +
                      errnoText(sum.error()));
    }
    // If the query fails, the check is skipped and a lack of room shows when writing. f_bavail
    // counts blocks open to unprivileged users: 1000 of 4096 bytes give 4096000. A raw image of
    // 1000000 bytes needs 1004096.
    struct statvfs vfs {};
    if (::fstatvfs(file->get(), &vfs) == 0) {
        const std::uint64_t room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        const std::uint64_t need = req.format == Format::raw ? req.size + 4096 : kLeastRoom;
        if (room < need) {
            return refuse("its file system has " + base::sizeText(room) + " free, " +
                          (req.format == Format::raw ? "the image needs " + base::sizeText(need)
                                                     : std::string("which is full")));
        }
    }
    auto encoder = Encoder::make(req.format, file->get(), req.size);
    if (!encoder) {
        return failWith(channel, ExitCode::internalError, encoder.error());
    }
    if (!channel.send(kReady)) {
        return removeTemps();
    }

    // The drive's bytes, compressed into the file.
    std::vector<std::byte> piece(kPiece);
    std::uint64_t got = 0;
    // Each read is capped by what is still due: with a size of 2621440 and 2097152 bytes read, at
    // most 524288 are asked for. The loop ends on the count, so an end of file inside it means a
    // transfer broken off.
    while (got < req.size) {
        ssize_t n =
            ::read(req.in, piece.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, req.size - got)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return removeTemps();  // the helper has given up
        }
        got += static_cast<std::uint64_t>(n);
        if (auto w = (*encoder)->write(std::span(piece).first(static_cast<std::size_t>(n))); !w) {
            return failWith(channel, ExitCode::writeError,
                            writeFailure(output, w.error(), **encoder));
        }
    }
    if (auto w = (*encoder)->finish(); !w) {
        return failWith(channel, ExitCode::writeError, writeFailure(output, w.error(), **encoder));
    }
    // The data must reach the disk before the cache is asked to drop it below, because
    // POSIX_FADV_DONTNEED does not discard dirty pages.
    if (::fdatasync(file->get()) != 0) {
        return failWith(channel, ExitCode::writeError, writeFailure(output, errno, **encoder));
    }
    encoder->reset();  // its threads and buffers
    struct stat st {};
    ::fstat(file->get(), &st);
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // The read-back comes from the disk, not from what the cache kept of the writes.
    ::posix_fadvise(file->get(), 0, 0, POSIX_FADV_DONTNEED);
    if (!channel.send(kWritten, fileSize)) {
        return removeTemps();
    }

    // The file read back: its SHA-256, and its bytes decoded into the stream.
    base::Sha256 hash;
    std::uint64_t sent = 0;
    std::string failed;
    auto send = [&](std::span<const std::byte> bytes) {
        sent += bytes.size();
        return channel.write(bytes);
    };
    if (req.format == Format::raw) {
        for (std::uint64_t at = 0; at < fileSize && failed.empty();) {
            ssize_t n = ::pread(file->get(), piece.data(), kPiece, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failed = "reading it back failed at byte " + std::to_string(at) + ": " +
                         (n < 0 ? errnoText(errno) : std::string("it ended early"));
                break;
            }
            auto bytes = std::span(piece).first(static_cast<std::size_t>(n));
            hash.update(bytes);
            if (!send(bytes)) {
                return removeTemps();
            }
            at += static_cast<std::uint64_t>(n);
        }
    } else {
        // A compressed file is read by two threads at once: the hasher takes the stored bytes
        // while decodeImage produces the decoded ones. pread leaves the file position alone.
        // `hash` and `hashFailed` belong to the hasher until join.
        std::atomic<bool> quit = false;
        std::string hashFailed;
        std::thread hasher([&] {
            std::vector<std::byte> buf(kPiece);
            for (std::uint64_t at = 0; at < fileSize && !quit;) {
                ssize_t n = ::pread(file->get(), buf.data(), kPiece, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    hashFailed = "reading it back failed at byte " + std::to_string(at);
                    return;
                }
                hash.update(std::span(buf).first(static_cast<std::size_t>(n)));
                at += static_cast<std::uint64_t>(n);
            }
        });
        bool gone = false;
        bool over = false;
        auto decoded = decodeImage(req.format, file->get(), fileSize,
                                   [&](std::span<const std::byte> bytes) {
                                       // `sent` has not passed req.size, so the subtraction cannot
                                       // wrap. With a size of 1000 and 900 sent, a piece of 200
                                       // bytes exceeds the 100 left and is refused whole, so none
                                       // of it reaches the helper.
                                       over = bytes.size() > req.size - sent;
                                       if (over) {
                                           return false;
                                       }
                                       gone = !send(bytes);
                                       return !gone;
                                   },
                                   {});
        // When decoding stopped early the hash is of no use, so the hasher is told to end before
        // join waits for it. After a full decode it must run on, since the hash has to cover the
        // whole file.
        quit = gone || over || !decoded;
        hasher.join();
        if (gone) {
            return removeTemps();
        }
        failed = !decoded ? "it does not decode: " + decoded.error()
                 : over
                     ? "it decodes to more than the drive's " + std::to_string(req.size) + " bytes"
                     : hashFailed;
    }
    // The helper reads the stream to its end before it waits for kDecoded, so the stream is closed
    // first even when verification failed; the reason then follows as kFailed.
    channel.closeStream();
    if (failed.empty() && sent != req.size) {
        failed = "it decodes to " + std::to_string(sent) + " bytes, not the drive's " +
                 std::to_string(req.size);
    }
    if (!failed.empty()) {
        return failWith(channel, ExitCode::verifyMismatch,
                        "verification of " + output + " failed: " + failed);
    }
    const std::string hex = hash.finishHex();
    if (!channel.send(kDecoded, sent, 0, hex)) {
        return removeTemps();
    }

    // The helper has compared every chunk: the file gets its name, and its sum beside it.
    ChildMessage m;
    if (!channel.receive(m) || m.kind != kCommit) {
        return removeTemps();
    }
    const std::string line = sumsLineFor(hex, name);
    {
        HoldTerminate hold;
        // The sum is written and flushed while both files still have temporary names, so a full
        // disk shows here and leaves older files under the final names untouched.
        if (::write(sum->get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fdatasync(sum->get()) != 0) {
            return failWith(channel, ExitCode::writeError,
                            "cannot write " + output + ".sha256: " + errnoText(errno));
        }
        if (::renameat(gFolder, gTemp[0], gFolder, name.c_str()) != 0) {
            return failWith(channel, ExitCode::writeError,
                            "cannot rename the saved image to " + output + ": " + errnoText(errno));
        }
        // The image's temporary name no longer exists, so the cleanup in failWith below has just
        // the sum's file left to remove.
        gMade[0] = 0;
        if (::renameat(gFolder, gTemp[1], gFolder, sumName.c_str()) != 0) {
            const int err = errno;
            ::unlinkat(gFolder, sumName.c_str(), 0);  // an older save's sum would not match it
            errno = err;
            return failWith(channel, ExitCode::writeError,
                            "the image is saved as " + output +
                                ", but its sum could not be: " + errnoText(errno));
        }
        gMade[1] = 0;
    }
    ::fsync(gFolder);
    // The result is not needed: both files have their names by now, whether or not the helper
    // still listens.
    channel.send(kCommitted);
}

const std::string kChildGone = "the process writing it as the requesting user ended unexpectedly";

// Passes on the three codes saveWork sends besides writeError. Another number, such as one from
// work that could not start, becomes writeError.
ExitCode childCode(std::uint64_t a) {
    switch (a) {
        case static_cast<std::uint64_t>(ExitCode::badImage):
        case static_cast<std::uint64_t>(ExitCode::verifyMismatch):
        case static_cast<std::uint64_t>(ExitCode::internalError):
            return static_cast<ExitCode>(a);
        default:
            return ExitCode::writeError;
    }
}

}  // namespace

std::string sumsLineFor(const std::string& hex, const std::string& name) {
    std::string escaped;
    bool special = false;
    for (char c : name) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                special = true;
                break;
            case '\n':
                escaped += "\\n";
                special = true;
                break;
            case '\r':
                escaped += "\\r";
                special = true;
                break;
            default:
                escaped += c;
        }
    }
    // The leading backslash tells sha256sum to undo the escapes: a\b.img is written as \HEX
    // a\\b.img, while a.img stays HEX  a.img.
    return (special ? "\\" : "") + hex + "  " + escaped + "\n";
}

Result<SaveFile> SaveFile::start(const std::string& output, std::uint64_t size,
                                 const std::optional<User>& user,
                                 const std::vector<int>& helperOnly) {
    auto cannot = [&](const std::string& why) {
        return fail(ExitCode::badImage, "cannot save to " + output + ": " + why,
                    {codes::cannotSave, {{"output", output}, {"detail", why}}});
    };
    auto format = saveFormatOf(output);
    if (!format || !output.starts_with('/')) {
        return cannot("not an absolute path ending in .img, .img.zst, .img.xz or .img.gz");
    }
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0) {
        return cannot("cannot create a pipe: " + errnoText(errno));
    }
    base::Fd readEnd(pipes[0]), writeEnd(pipes[1]);
    // Never a write that waits: a stop is seen between two (the child may have been stopped).
    ::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(writeEnd.get(), F_SETPIPE_SZ, 1 << 20);  // a smaller pipe only costs speed
    Request req{output, size, *format, readEnd.get(), writeEnd.get(), ::getpid(), helperOnly};
    // A user whose uid this process already has needs no change of rights and is passed as none.
    std::optional<User> as = user && user->uid != ::geteuid() ? user : std::nullopt;
    auto child = UserChild::start(as, [req](ChildChannel& channel) { saveWork(req, channel); });
    if (!child) {
        return cannot(child.error());
    }
    // With the helper's copy closed, the child's death makes a write to the pipe fail instead of
    // leaving it to fill up unread.
    readEnd.reset();
    child->setGrace(5000);
    SaveFile save(std::move(*child), std::move(writeEnd), output, *format);
    if (auto ready = save.expect(kReady, "before anything was read"); !ready) {
        // A child that dies or answers out of turn gives writeError. At this point nothing of the
        // drive has been read, so the caller gets the code for an unusable output instead.
        if (ready.error().code == ExitCode::writeError) {
            ready.error().code = ExitCode::badImage;  // it ended before it could start
        }
        return std::unexpected(ready.error());
    }
    return save;
}

Result<> SaveFile::waited(UserChild::Wait w, const std::string& when) {
    switch (w) {
        case UserChild::Wait::stopped:
            return stopped(stopSignal(), when);
        case UserChild::Wait::closed:
            return fail(ExitCode::writeError, "cannot save to " + output_ + ": " + kChildGone,
                        {codes::cannotSave, {{"output", output_}, {"detail", kChildGone}}});
        case UserChild::Wait::ok:
            break;
    }
    return {};
}

// Checks the wait first, then the child's own failure, which may come in place of the awaited
// answer, then the kind. A message out of turn is reported like a dead child, as the two sides no
// longer agree on the step.
Result<ChildMessage> SaveFile::expect(std::uint32_t want, const std::string& when) {
    ChildMessage m;
    if (auto w = waited(child_.next(m), when); !w) {
        return std::unexpected(w.error());
    }
    if (m.kind == kFailed) {
        return fail(childCode(m.a), m.text, savedChildCoded(output_, m.text));
    }
    if (m.kind != want) {
        return fail(ExitCode::writeError, "cannot save to " + output_ + ": " + kChildGone,
                    {codes::cannotSave, {{"output", output_}, {"detail", kChildGone}}});
    }
    return m;
}

// Sends all the bytes or fails. A full pipe gives EAGAIN and poll waits for room. The stop is
// tested before each wait and stopFd is polled too, so a stop arriving between the test and the
// poll still ends the wait.
Result<> SaveFile::write(std::span<const std::byte> bytes, const std::string& when) {
    while (!bytes.empty()) {
        pollfd fds[2] = {{pipe_.get(), POLLOUT, 0}, {stopFd(), POLLIN, 0}};
        if (stopRequested()) {
            child_.kill();
            return stopped(stopSignal(), when);
        }
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(ExitCode::internalError,
                        "cannot wait for " + output_ + ": " + errnoText(errno));
        }
        if (fds[1].revents & POLLIN) {
            continue;  // the stop, above
        }
        ssize_t n = ::write(pipe_.get(), bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            // The child no longer reads: it failed, and says why.
            pipe_.reset();
            auto said = expect(kFailed, when);
            return std::unexpected(said ? Failure{ExitCode::writeError, kChildGone} : said.error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::uint64_t> SaveFile::finishWriting(const std::string& when) {
    // Closing the pipe exposes a short transfer: a child that has had fewer than `size` bytes
    // reads end of file, removes its files and ends, and expect reports it gone instead of waiting
    // on.
    pipe_.reset();
    auto m = expect(kWritten, when);
    if (!m) {
        return std::unexpected(m.error());
    }
    return m->a;
}

Result<std::size_t> SaveFile::readBack(std::byte* buf, std::size_t len, const std::string& when) {
    std::size_t done = 0;
    while (done < len) {
        auto got = child_.read(buf + done, len - done);
        if (!got) {
            if (got.error() == ECANCELED) {
                return stopped(stopSignal(), when);
            }
            return fail(ExitCode::verifyMismatch,
                        "reading " + output_ + " back failed: " + errnoText(got.error()));
        }
        // The end of the stream is no error here: the short count tells the caller, and
        // finishReadBack then fetches the child's reason.
        if (*got == 0) {
            break;
        }
        done += *got;
    }
    return done;
}

Result<> SaveFile::finishReadBack(const std::string& when) {
    std::byte extra{};
    // Asks for one byte more than the image should have; a count of 0 shows that the stream has
    // ended and the child's message is next.
    auto more = readBack(&extra, 1, when);
    if (!more) {
        return std::unexpected(more.error());
    }
    if (*more != 0) {
        return fail(ExitCode::verifyMismatch, "verification of " + output_ +
                                                  " failed: it decodes to more than the drive's "
                                                  "bytes");
    }
    if (auto m = expect(kDecoded, when); !m) {
        return std::unexpected(m.error());
    }
    return {};
}

Result<> SaveFile::commit(const std::string& when) {
    if (auto w = waited(child_.tell(kCommit), when); !w) {
        return w;
    }
    if (auto m = expect(kCommitted, when); !m) {
        // Matches the start of the sentence saveWork sends when the image was renamed but its sum
        // was not. This still counts as a failure, although the image keeps its name.
        // savedChildCoded has no code for the sentence, so reason and code are set here.
        if (m.error().message.starts_with("the image is saved as")) {
            m.error().reason = m.error().message + "; the drive was not changed";
            const std::string& text = m.error().message;
            const auto why = text.find(": ");
            m.error().coded = {codes::savedWithoutSum,
                               {{"output", output_},
                                {"detail", why == std::string::npos ? "" : text.substr(why + 2)}}};
        }
        return std::unexpected(m.error());
    }
    child_.reap();
    return {};
}

}  // namespace helper
