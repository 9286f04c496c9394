/*
 * Runs in the child process: finds out what the image is, announces its tree, then answers
 * commands until the channel closes or one fails. run() goes first and fills what the later steps
 * rely on: the inspection, the entry of install.wim and, for one too large for FAT, the place of
 * its split. split() must come before the passes that are to send parts, since sendFiles() picks
 * parts or the whole file by whether parts exist. stream() hands further channels to threads that
 * run the same sendFiles() over the same tree and parts.
 */
#include "helper/source/windows_child.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/windows_image.h"
#include "helper/source/user.h"
#include "helper/source/wim_split.h"
#include "helper/source/windows_files.h"

namespace helper {
namespace {

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
// The unit of reading and sending, 1 MiB: a 2.5 MiB extent goes out as two full pieces and one of
// 512 KiB, so memory stays the same however large the file is.
constexpr std::size_t kPiece = std::size_t{1} << 20;

/// Reads `length` bytes at `offset`, or the reason it cannot.
std::optional<std::string> readAt(int fd, char* buf, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's own offset alone, so threads of several channels can read
        // the same descriptor at once; a short read just goes round again for the rest.
        ssize_t n = ::pread(fd, buf + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? std::string("it ended early") : base::errnoText(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// The child's state for its whole life. Detached threads keep a pointer to it, so it must not move
// or be destroyed while the process runs.
class Child {
  public:
    Child(ChildChannel& channel, int imageFd) : out_(channel), image_(imageFd) {}

    void run() {
        struct statfs where {};
        // When fstatfs fails the image counts as not on FUSE, so root's rights are given up in
        // that case too.
        const bool fuse = ::fstatfs(image_, &where) == 0 && where.f_type == kFuseMagic;
        if (::geteuid() == 0 && !fuse) {
            // Root asked for the job itself: the image is open and nothing else needs root, so
            // the parsing runs as nobody. A FUSE mount answers only its owner: an image on
            // root's own one is read as root.
            if (auto dropped = becomeNobody(); !dropped) {
                out_.send(
                    windows::kFailed, 0, 0,
                    "cannot give up root's rights to read it: " + base::errnoText(dropped.error()));
                return;
            }
        }
        struct stat st {};
        if (::fstat(image_, &st) != 0) {
            out_.send(windows::kFailed, 0, 0, base::errnoText(errno));
            return;
        }
        // Set once, here: install_ points into its entries and other threads read them later, so
        // nothing may change the inspection after this.
        inspection_ = base::inspectImage(image_, static_cast<std::uint64_t>(st.st_size));
        const bool windows = inspection_.kind == base::ImageInspection::Kind::windows;
        // For an image that is no Windows installer this message, with the reason, is the last
        // one; the helper's start() stops reading there as well.
        if (!out_.send(windows::kInspection, windows ? 1 : 0, 0, inspection_.reason) || !windows) {
            return;
        }
        // Checked over the whole tree before any of it is sent. A path of 999 bytes passes, one of
        // 1000 fails; the failure quotes just 200 bytes of it so that the message itself fits.
        for (const auto& e : inspection_.volume.entries) {
            if (e.path.size() > windows::kMaxPath) {
                out_.send(windows::kFailed, 0, 0,
                          "a path is longer than " + std::to_string(windows::kMaxPath) +
                              " bytes: " + e.path.substr(0, 200) + "...");
                return;
            }
        }
        // The volume name may be cut to fit, being a label, while a cut path would name another
        // file.
        if (!out_.send(windows::kVolume, 0, 0,
                       inspection_.volumeName.substr(0, windows::kMaxPath)) ||
            !out_.send(windows::kInstall, 0, 0, inspection_.installPath)) {
            return;
        }
        for (const auto& e : inspection_.volume.entries) {
            if (!out_.send(windows::kEntry, e.size, e.directory ? 1 : 0, e.path)) {
                return;
            }
        }
        // The count lets the helper tell a complete tree from one that lost entries.
        if (!out_.send(windows::kTreeEnd, inspection_.volume.entries.size())) {
            return;
        }
        install_ =
            std::find_if(inspection_.volume.entries.begin(), inspection_.volume.entries.end(),
                         [&](const auto& e) { return e.path == inspection_.installPath; });
        // An install.wim that fits FAT, or cannot be split, leaves splitPlace_ empty, and split()
        // then refuses. A lack of room is told after the tree's end, so the helper meets it at its
        // next message, not while reading the tree.
        if (install_->size > base::kFatMaxFileSize && base::isSplittableInstall(install_->path)) {
            auto place = splitPlace(install_->size);
            if (!place) {
                out_.send(windows::kFailed, 0, 0, place.error());
                return;
            }
            splitPlace_ = *place;
        }
        commands();
    }

  private:
    void commands() {
        ChildMessage m;
        // A handler's false ends the loop and with it the process; an unknown command does the
        // same, as ok stays false.
        while (out_.receive(m, true)) {
            bool ok = false;
            switch (m.kind) {
                case windows::kSplit:
                    ok = split();
                    break;
                case windows::kCopy:
                case windows::kVerify:
                    // Copy and verify send the same bytes in the same order; what differs is what
                    // the helper does with them.
                    ok = sendFiles(out_, buf_);
                    break;
                case windows::kStream:
                    ok = stream(m);
                    break;
                default:
                    break;
            }
            if (!ok) {
                return;
            }
        }
    }

    bool split() {
        // One split at most, and only where run() found a place: replacing parts_ later would pull
        // descriptors from under threads that are sending them.
        if (splitPlace_.empty() || !parts_.empty()) {
            return false;
        }
        std::uint64_t reported = 0;
        auto progress = [&](std::uint64_t done, std::uint64_t total) {
            // Reports at steps of at least 32 MiB, and at the end in any case. With calls every 10
            // MiB, 10, 20 and 30 stay silent, 40 is sent, and the next is 80.
            if (done - reported < (std::uint64_t{32} << 20) && done != total) {
                return true;
            }
            reported = done;
            // A failed send returns false, which makes splitWim() abort instead of working on for
            // a helper that is gone.
            return out_.send(windows::kProgress, done, total);
        };
        auto parts = splitWim(image_, *install_, splitPlace_, progress);
        if (!parts) {
            out_.send(windows::kFailed, 0, 0, parts.error());
            return false;
        }
        parts_ = std::move(*parts);
        // Sizes go out in part order, the order in which sendFiles() later sends the parts.
        for (const auto& p : parts_) {
            if (!out_.send(windows::kPart, p.size)) {
                return false;
            }
        }
        return out_.send(windows::kPartsEnd, parts_.size());
    }

    /// Another channel (the socket comes first, then the stream): a thread of its own answers
    /// its passes, reading the image and the split's parts as this one does; it ends when the
    /// helper closes it, or with the child.
    bool stream(ChildMessage& m) {
        // Descriptors come in pairs: a = 0 is accepted only with no socket pending, a = 1 only
        // with one. Anything out of turn, or without a descriptor, ends the child.
        if (!m.fd || m.a != (pendingSocket_ ? 1u : 0u)) {
            return false;
        }
        if (m.a == 0) {
            pendingSocket_ = std::move(m.fd);
            return true;
        }
        // The thread owns both descriptors through its parameters, so they close when it returns,
        // and has its own buffer, since buf_ belongs to the first channel. A command other than
        // copy or verify ends this channel alone.
        auto serve = [this](Fd socket, Fd data) {
            ChildChannel out(data.get(), socket.get());
            std::vector<char> buf;
            ChildMessage c;
            while (out.receive(c)) {
                if ((c.kind != windows::kCopy && c.kind != windows::kVerify) ||
                    !sendFiles(out, buf)) {
                    return;
                }
            }
        };
        // std::thread throws system_error when the system cannot start one; that is turned into a
        // plain false here.
        try {
            std::thread(serve, std::move(*pendingSocket_), std::move(m.fd)).detach();
        } catch (const std::system_error&) {
            return false;
        }
        // Moving out of the optional leaves it engaged, so without the reset the next pair's a = 0
        // would be refused.
        pendingSocket_.reset();
        return true;
    }

    /// Sends `length` bytes of `fd` from `offset` (zeros when fd < 0) into `out`'s stream; the
    /// reason when reading failed, "" when the helper has gone.
    std::optional<std::string> sendRange(ChildChannel& out, std::vector<char>& buf, int fd,
                                         std::uint64_t offset, std::uint64_t length) const {
        buf.resize(kPiece);
        for (std::uint64_t done = 0; done < length;) {
            std::size_t n = std::min<std::uint64_t>(buf.size(), length - done);
            if (fd < 0) {
                std::fill_n(buf.begin(), n, '\0');
            } else if (auto why = readAt(fd, buf.data(), n, offset + done)) {
                return why;
            }
            // The empty reason tells sendFiles() that nobody is left to read a failure message,
            // unlike a read error, which has text.
            if (!out.write(std::as_bytes(std::span(buf.data(), n)))) {
                return std::string();
            }
            done += n;
        }
        return std::nullopt;
    }

    /// One pass into `out` (this channel's or another's: the threads share only what no pass
    /// changes, the tree and the split's parts).
    bool sendFiles(ChildChannel& out, std::vector<char>& buf) const {
        for (const auto& e : inspection_.volume.entries) {
            if (e.directory) {
                continue;
            }
            std::optional<std::string> failed;
            // Compares addresses, not paths: e is a reference into the same vector install_ points
            // into. Without a split install.wim goes out whole, as any other file.
            if (&e == &*install_ && !parts_.empty()) {
                for (std::size_t i = 0; i < parts_.size() && !failed; ++i) {
                    std::string path = windows::partPath(e.path, i);
                    if (!out.send(windows::kFile, parts_[i].size, 0, path)) {
                        return false;
                    }
                    // The assignment is meant: it keeps the reason, which also stops the loop, and
                    // only a reason with text gets the part's name added.
                    if ((failed = sendRange(out, buf, parts_[i].fd.get(), 0, parts_[i].size)) &&
                        !failed->empty()) {
                        failed = "reading " + path + " (a part of the split) failed: " + *failed;
                    }
                }
            } else {
                if (!out.send(windows::kFile, e.size, 0, e.path)) {
                    return false;
                }
                // Bytes held in the entry itself go first, then the extents in order; together
                // they must come to the e.size just announced, because the helper counts against
                // it.
                if (!e.embedded.empty() &&
                    !out.write(std::as_bytes(std::span(e.embedded.data(), e.embedded.size())))) {
                    return false;
                }
                for (const auto& x : e.extents) {
                    if (failed) {
                        break;
                    }
                    // An extent marked as zeros has nothing to read in the image; -1 makes
                    // sendRange() produce the zeros.
                    failed = sendRange(out, buf, x.zeros ? -1 : image_, x.offset, x.length);
                }
                if (failed && !failed->empty()) {
                    failed = "reading " + e.path + " from the image failed: " + *failed;
                }
            }
            if (failed) {
                if (!failed->empty()) {
                    // Sent before returning, as the return ends the process or the thread and so
                    // closes the stream; the helper's readData() then sees the end and fetches
                    // this message.
                    out.send(windows::kFailRead, 0, 0, *failed);
                }
                return false;
            }
        }
        return out.send(windows::kPassEnd);
    }

    ChildChannel& out_;
    int image_;
    base::ImageInspection inspection_;
    // Valid only once run() has found the entry, which is before commands() starts.
    std::vector<base::udf::Entry>::const_iterator install_;
    std::string splitPlace_;
    std::vector<SplitPart> parts_;
    std::vector<char> buf_;
    std::optional<Fd> pendingSocket_;
};

}  // namespace

// Never returns to its caller. The exit status is 0 after a failure too, so the helper learns of
// one only from the messages.
void runWindowsChild(ChildChannel& channel, int imageFd) {
    Child child(channel, imageFd);
    child.run();
    // Other channels' threads may still read what the child holds: the process ends here, before
    // anything of it is destroyed under them.
    ::_exit(0);
}

}  // namespace helper
