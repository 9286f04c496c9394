/*
 * The work is split between two processes: a child with the user's rights opens, sizes and decodes
 * the image, and the calling process acts only on its messages and byte stream. In the child,
 * imageWork goes from openRegular through detectFormat and declaredSize to one or two runs of
 * decodeImage. In the caller, openImageWith takes the first message, readImageSize takes those up
 * to kSize, and ImageStream then reads the bytes. Messages and bytes are consumed as they come, so
 * the calls must keep that order and end with finish(), which fetches the child's verdict.
 */
#include "helper/source/image.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "helper/source/decode.h"
#include "helper/stop.h"

namespace helper {
namespace {

std::unexpected<Failure> badImage(const std::string& path, const std::string& why) {
    return fail(ExitCode::badImage, "cannot use image " + path + ": " + why,
                {codes::imageUnusable, {{"image", path}, {"detail", why}}});
}

/// What openRegular found besides the descriptor.
struct Opened {
    std::uint64_t size = 0;
    dev_t device = 0;
};

/// The open itself, with the calling process's rights. Error text on failure.
std::expected<std::pair<Fd, Opened>, std::string> openRegular(const std::string& path) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return std::unexpected(errnoText(errno));
    }
    if (S_ISDIR(before.st_mode)) {
        return std::unexpected("it is a directory");
    }
    if (!S_ISREG(before.st_mode)) {
        return std::unexpected("it is not a regular file");
    }
    // O_NONBLOCK matters for the open alone and is cleared further down; O_NOCTTY keeps a terminal
    // swapped in from becoming the controlling one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errnoText(errno));
    }
    struct stat st {};
    // The path may have been replaced since the stat, so the checks made there count only if
    // device and inode show the same file.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
        st.st_ino != before.st_ino) {
        return std::unexpected("it changed while it was being opened");
    }
    if (st.st_size <= 0) {
        return std::unexpected("it is empty");
    }
    // sysfs and proc files claim a size their contents do not have: the last byte must be
    // there and nothing after it.
    char probe[2];
    // Two bytes are asked for at the last offset and exactly one must come. For a 4096-byte file
    // the read starts at 4095: a result of 2 means data goes on past the size, 0 that it ends
    // sooner.
    if (::pread(fd.get(), probe, 2, st.st_size - 1) != 1) {
        return std::unexpected("its contents do not match its size of " +
                               std::to_string(st.st_size) + " bytes (not an image file)");
    }
    // Status flags belong to the open file description, so clearing the flag here also holds for
    // the descriptor the parent receives.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::pair{std::move(fd), Opened{static_cast<std::uint64_t>(st.st_size), st.st_dev}};
}

using namespace image_child;

// The inverse of formatName for the compressed formats. Raw is left out on purpose: a child that
// names "raw" as its compressed format gets nullopt, and openImageWith refuses it.
std::optional<Format> formatNamed(const std::string& name) {
    for (Format f : {Format::xz, Format::zstd, Format::gzip, Format::bzip2, Format::zip}) {
        if (name == formatName(f)) {
            return f;
        }
    }
    return std::nullopt;
}

/// The child's work: open, tell the format, size, decode into the stream.
void imageWork(const std::string& path, std::uint64_t countLimit, ChildChannel& channel) {
    auto opened = openRegular(path);
    if (!opened) {
        channel.send(kFailed, 0, 0, opened.error());
        return;
    }
    const int fd = opened->first.get();
    const std::uint64_t size = opened->second.size;
    std::uint8_t head[8] = {};
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    // Only the bytes really read are passed on, so the zero padding of a short file is not judged;
    // a result of -1 becomes 0 instead of a huge length.
    Format format = detectFormat(std::span(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    if (format == Format::raw) {
        channel.send(kRaw, size, opened->second.device, {}, fd);
        return;
    }
    // Sent before the size is looked for, which can take a full decode: openImageWith returns on
    // this message and readImageSize waits for the rest.
    channel.send(kCompressed, size, opened->second.device, formatName(format));
    auto declared = declaredSize(format, fd, size);
    if (!declared) {
        channel.send(kFailed, 0, 0, declared.error());
        return;
    }
    // Tells a missing size from a recorded size of 0: both give a total of 0, but only the missing
    // one starts the counting pass.
    std::uint64_t total = declared->value_or(0);
    if (!*declared) {
        // The counting pass: decode once, keep nothing, stop past what the drive holds.
        channel.send(kCounting, 0, size);
        std::uint64_t told = 0;
        bool past = false;
        auto counted = decodeImage(
            format, fd, size,
            [&](std::span<const std::byte> piece) {
                // The piece that crosses the limit is counted too. With a limit of 1000, 900 bytes
                // so far and a piece of 200, total becomes 1100 and decoding stops; exactly 1000
                // is not past it.
                total += piece.size();
                past = total > countLimit;
                return !past;
            },
            [&](std::uint64_t read) {
                // Limits progress to about 200 messages: a file of 1000000 bytes reports every
                // 5001 bytes. The + 1 keeps the step above zero for files under 200 bytes.
                if (read - told >= size / 200 + 1) {
                    told = read;
                    channel.send(kCounted, read, size);
                }
            });
        if (!counted) {
            channel.send(kFailed, 0, 0, counted.error());
            return;
        }
        if (past) {
            // The child ends here without decoding into the stream, so a size marked as a lower
            // bound has no bytes behind it.
            channel.send(kSize, total, 1);
            return;
        }
    }
    channel.send(kSize, total, 0);
    std::uint64_t sent = 0;
    bool over = false;
    auto decoded = decodeImage(format, fd, size,
                               [&](std::span<const std::byte> piece) {
                                   // Never more than announced: what fits is sent, then the stream
                                   // ends.
                                   over = piece.size() > total - sent;
                                   // With total 100, sent 90 and a piece of 30, `over` is set and
                                   // 10 bytes go out. `sent` thus never exceeds `total`, and the
                                   // unsigned subtraction cannot wrap.
                                   piece = piece.first(static_cast<std::size_t>(
                                       std::min<std::uint64_t>(piece.size(), total - sent)));
                                   sent += piece.size();
                                   return channel.write(piece) && !over;
                               },
                               {});
    // Closed before the verdict is sent, since the parent asks for the verdict only once its read
    // has met the end of the stream.
    channel.closeStream();
    if (!decoded) {
        // The order of these tests matters: after an overrun `sent` equals `total`, so without the
        // `over` test ahead of the comparison a cut-off image would be reported as done.
        channel.send(kFailed, 0, 0, decoded.error());
    } else if (over) {
        channel.send(kFailed, 0, 0,
                     "it decodes to more than the " + std::to_string(total) +
                         " bytes its headers announce (a decompression bomb, or damaged)");
    } else if (sent != total) {
        channel.send(kFailed, 0, 0,
                     "it decodes to " + std::to_string(sent) + " bytes, not the " +
                         std::to_string(total) + " its headers announce (damaged)");
    } else {
        channel.send(kDone, sent);
    }
}

const std::string kChildGone = "the process reading it as the requesting user ended unexpectedly";

}  // namespace

Result<ImageSource> openImage(const std::string& path, const std::optional<User>& user,
                              dev_t* device, std::uint64_t countLimit) {
    return openImageWith(
        path, user,
        [&path, countLimit](ChildChannel& channel) { imageWork(path, countLimit, channel); },
        device);
}

Result<ImageSource> openImageWith(const std::string& path, const std::optional<User>& user,
                                  UserChild::Work work, dev_t* device) {
    // No change of ids is asked for when there is no user or the process already runs with that
    // uid.
    std::optional<User> as = user && user->uid != ::geteuid() ? user : std::nullopt;
    auto child = UserChild::start(as, std::move(work));
    if (!child) {
        return badImage(path, child.error());
    }
    ChildMessage m;
    // Only the first message may carry a descriptor: a raw image's.
    switch (child->next(m, true)) {
        case UserChild::Wait::stopped:
            return stopped(stopSignal(), "before anything was changed");
        case UserChild::Wait::closed:
            return badImage(path, kChildGone);
        case UserChild::Wait::ok:
            break;
    }
    // Set before the message's kind is looked at, so the value means something only when the call
    // succeeds; a failure message carries 0 here.
    if (device) {
        *device = static_cast<dev_t>(m.b);
    }
    ImageSource image;
    image.path = path;
    image.fileSize = m.a;
    if (m.fd && m.kind != kRaw) {
        // No honest child sends one here; it is held as the image's is after a stop, never
        // closed by this process (the close could wait for ever on the file's server).
        leaveBehind(m.fd.release());
    }
    // The child is reaped before the descriptor is accepted. A kRaw message without a descriptor
    // falls through to the refusal below, as its kind is not kCompressed.
    if (m.kind == kRaw && m.fd) {
        if (!child->reap()) {
            leaveBehind(m.fd.release());
            return stopped(stopSignal(), "before anything was changed");
        }
        image.fd = std::move(m.fd);
        image.size = m.a;
        return image;
    }
    auto format = m.kind == kCompressed ? formatNamed(m.text) : std::nullopt;
    if (!format) {
        // The child's text is used only from a kFailed message; any other unexpected message is
        // reported as a child that went away.
        return badImage(path, m.kind == kFailed ? m.text : kChildGone);
    }
    image.format = *format;
    // The size of 0 stands until readImageSize sets the real one; until then read() returns 0
    // bytes without touching the stream.
    image.stream = std::make_unique<ImageStream>(std::move(*child), 0);
    return image;
}

// Takes the child's messages up to and including kSize and leaves the last one for finalWord, so
// it belongs before the first read of the stream.
Result<> readImageSize(ImageSource& image, const CountProgress& counted) {
    if (!image.compressed()) {
        return {};
    }
    const std::string what = "the " + std::string(formatName(image.format)) + " image";
    ChildMessage m;
    for (;;) {
        switch (image.stream->child().next(m)) {
            case UserChild::Wait::stopped:
                return stopped(stopSignal(), "before anything was changed");
            case UserChild::Wait::closed:
                return badImage(image.path, kChildGone);
            case UserChild::Wait::ok:
                break;
        }
        switch (m.kind) {
            case kCounting:
                // Falls through so that the progress callback is told 0 of the file's size as soon
                // as counting starts.
                image.needsCount = true;
                [[fallthrough]];
            case kCounted:
                if (counted) {
                    counted(m.a, m.b);
                }
                break;
            case kSize:
                image.size = m.a;
                image.sizeIsLowerBound = m.b != 0;
                // The stream keeps its own copy of the size, which bounds read(); both must be set
                // together.
                image.stream->setSize(m.a);
                return {};
            case kFailed:
                return badImage(image.path, m.text);
            default:
                // Kinds out of place here, such as kRaw or a kDone ahead of the size, end the wait
                // as an error.
                return badImage(image.path, kChildGone);
        }
    }
}

// Skips messages other than kDone and kFailed until one of these arrives, the channel closes or a
// stop is seen. Even kDone counts as success only once the child is reaped.
std::string ImageStream::finalWord() {
    ChildMessage m;
    for (;;) {
        switch (child_.next(m)) {
            case UserChild::Wait::stopped:
                return "stopped";
            case UserChild::Wait::closed:
                return kChildGone;
            case UserChild::Wait::ok:
                break;
        }
        if (m.kind == kDone) {
            // A stop while it ends is honoured now, before the first MiB makes the drive look
            // like it holds something.
            return child_.reap() ? "" : "stopped";
        }
        if (m.kind == kFailed) {
            return m.text;
        }
    }
}

std::expected<std::size_t, std::string> ImageStream::read(void* buf, std::size_t len,
                                                          std::uint64_t offset) {
    // The bytes come from a pipe, which cannot seek or repeat them.
    if (offset != pos_) {
        return std::unexpected("a decoded image is read in order only");
    }
    auto* p = static_cast<std::byte*>(buf);
    std::size_t done = 0;
    while (done < len && pos_ < size_) {
        // Never asks past the announced size: with size_ 1000, pos_ 900 and len 512 it wants 100.
        // Any surplus byte stays in the stream for finish() to find.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len - done, size_ - pos_));
        auto got = child_.read(p + done, want);
        if (!got) {
            return std::unexpected(got.error() == ECANCELED ? "stopped" : errnoText(got.error()));
        }
        // The stream ended too soon. The child's own error explains it best; an empty word means
        // the child claimed success, so the shortfall itself is reported.
        if (*got == 0) {
            std::string word = finalWord();
            return std::unexpected(!word.empty()
                                       ? word
                                       : "the image's decoded size changed: it ended after " +
                                             std::to_string(pos_) + " of the " +
                                             std::to_string(size_) + " bytes announced");
        }
        done += *got;
        pos_ += *got;
    }
    return done;
}

// Call it only after read() has delivered all the announced bytes, as one still unread would be
// taken for surplus.
std::expected<void, std::string> ImageStream::finish() {
    std::byte extra{};
    auto got = child_.read(&extra, 1);
    if (!got) {
        return std::unexpected(got.error() == ECANCELED ? "stopped" : errnoText(got.error()));
    }
    if (*got > 0) {
        child_.kill();
        return std::unexpected("the image's decoded size changed: it yields more than the " +
                               std::to_string(size_) + " bytes announced");
    }
    // A stream of the right length is not enough: a child that cut off an overrunning image sends
    // exactly the announced bytes, and only its last message tells of it.
    if (std::string word = finalWord(); !word.empty()) {
        return std::unexpected(word);
    }
    return {};
}

}  // namespace helper
