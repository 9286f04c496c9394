#include "helper/source/windows_child.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/windows_image.h"
#include "helper/source/file_stream.h"
#include "helper/source/user_child.h"
#include "helper/source/wim_split.h"

namespace helper {
namespace {

using stream::Frame;

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

/// The child's end of the socket: blocking writes of whole frames.
class Sender {
  public:
    explicit Sender(int socket) : socket_(socket) {}

    bool send(const std::string& bytes) { return sendv(bytes.data(), bytes.size(), nullptr, 0); }

    bool frame(Frame type, const stream::Writer& payload) { return send(payload.frame(type)); }

    bool data(const void* bytes, std::size_t length) {
        std::string header = stream::encodeHeader(Frame::data, static_cast<std::uint32_t>(length));
        return sendv(header.data(), header.size(), bytes, length);
    }

    bool failure(stream::FailureKind kind, const std::string& why) {
        return frame(Frame::failure,
                     stream::Writer().u8(static_cast<std::uint8_t>(kind)).str(why.substr(0, 2000)));
    }

  private:
    bool sendv(const void* a, std::size_t an, const void* b, std::size_t bn) {
        iovec iov[2] = {{const_cast<void*>(a), an}, {const_cast<void*>(b), bn}};
        int count = bn ? 2 : 1;
        iovec* v = iov;
        while (count > 0) {
            ssize_t n = ::writev(socket_, v, count);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            auto left = static_cast<std::size_t>(n);
            while (count > 0 && left >= v->iov_len) {
                left -= v->iov_len;
                ++v;
                --count;
            }
            if (count > 0) {
                v->iov_base = static_cast<char*>(v->iov_base) + left;
                v->iov_len -= left;
            }
        }
        return true;
    }

    int socket_;
};

/// Reads `length` bytes at `offset`, or the reason it cannot.
std::optional<std::string> readAt(int fd, char* buf, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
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

class Child {
  public:
    Child(int socket, int imageFd) : out_(socket), socket_(socket), image_(imageFd) {}

    int run() {
        struct statfs where {};
        const bool fuse = ::fstatfs(image_, &where) == 0 && where.f_type == kFuseMagic;
        if (::geteuid() == 0 && !fuse) {
            // Root asked for the job itself: the image is open and nothing else needs root, so
            // the parsing runs as nobody. A FUSE mount answers only its owner: an image on
            // root's own one is read as root.
            if (auto dropped = becomeNobody(); !dropped) {
                out_.failure(
                    stream::FailureKind::image,
                    "cannot give up root's rights to read it: " + base::errnoText(dropped.error()));
                return 1;
            }
        }
        struct stat st {};
        if (::fstat(image_, &st) != 0) {
            out_.failure(stream::FailureKind::image, base::errnoText(errno));
            return 1;
        }
        inspection_ = base::inspectImage(image_, static_cast<std::uint64_t>(st.st_size));
        const bool windows = inspection_.kind == base::ImageInspection::Kind::windows;
        if (!out_.frame(Frame::inspection, stream::Writer()
                                               .u8(windows)
                                               .str(inspection_.volumeName)
                                               .str(inspection_.installPath)
                                               .str(inspection_.reason))) {
            return 1;
        }
        if (!windows) {
            return waitForEnd();
        }
        for (const auto& e : inspection_.volume.entries) {
            if (e.path.size() > stream::kMaxPath) {
                out_.failure(stream::FailureKind::image, "a path is longer than " +
                                                             std::to_string(stream::kMaxPath) +
                                                             " bytes: " + e.path.substr(0, 200));
                return 1;
            }
            if (!out_.frame(Frame::entry,
                            stream::Writer().u8(e.directory).u64(e.size).str(e.path))) {
                return 1;
            }
        }
        if (!out_.frame(Frame::manifestEnd,
                        stream::Writer().u64(inspection_.volume.entries.size()))) {
            return 1;
        }
        install_ =
            std::find_if(inspection_.volume.entries.begin(), inspection_.volume.entries.end(),
                         [&](const auto& e) { return e.path == inspection_.installPath; });
        if (install_->size > base::kFatMaxFileSize && base::isSplittableInstall(install_->path)) {
            auto place = splitPlace(install_->size);
            if (!place) {
                out_.failure(stream::FailureKind::image, place.error());
                return 1;
            }
            splitDir_ = *place;
        }
        return commands();
    }

  private:
    int waitForEnd() {
        char c;
        while (::read(socket_, &c, 1) > 0 || errno == EINTR) {
        }
        return 0;
    }

    int commands() {
        for (;;) {
            char c;
            ssize_t n = ::read(socket_, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return 0;  // the helper has what it wanted, or has gone
            }
            int status = 1;
            switch (static_cast<stream::Command>(c)) {
                case stream::Command::split:
                    status = split();
                    break;
                case stream::Command::copy:
                case stream::Command::verify:
                    status = sendFiles();
                    break;
                default:
                    return 1;
            }
            if (status != 0) {
                return status;
            }
        }
    }

    int split() {
        if (splitDir_.empty() || !parts_.empty()) {
            return 1;
        }
        std::uint64_t reported = 0;
        auto progress = [&](std::uint64_t done, std::uint64_t total) {
            if (done - reported < (std::uint64_t{32} << 20) && done != total) {
                return true;
            }
            reported = done;
            return out_.frame(Frame::progress, stream::Writer().u64(done).u64(total));
        };
        auto parts = splitWim(image_, *install_, splitDir_, progress);
        if (!parts) {
            out_.failure(stream::FailureKind::image, parts.error());
            return 1;
        }
        parts_ = std::move(*parts);
        stream::Writer w;
        w.u32(static_cast<std::uint32_t>(parts_.size()));
        for (const auto& p : parts_) {
            w.u64(p.size);
        }
        return out_.frame(Frame::parts, w) ? 0 : 1;
    }

    /// Sends `length` bytes of `fd` from `offset` (zeros when fd < 0) as data frames.
    std::optional<std::string> sendRange(int fd, std::uint64_t offset, std::uint64_t length) {
        buf_.resize(stream::kMaxData);
        for (std::uint64_t done = 0; done < length;) {
            std::size_t n = std::min<std::uint64_t>(buf_.size(), length - done);
            if (fd < 0) {
                std::fill_n(buf_.begin(), n, '\0');
            } else if (auto why = readAt(fd, buf_.data(), n, offset + done)) {
                return why;
            }
            if (!out_.data(buf_.data(), n)) {
                return std::string();  // the helper has gone: nothing to tell it
            }
            done += n;
        }
        return std::nullopt;
    }

    bool header(const std::string& path, std::uint64_t size) {
        return out_.frame(Frame::file, stream::Writer().u64(size).str(path));
    }

    int sendFiles() {
        for (const auto& e : inspection_.volume.entries) {
            if (e.directory) {
                continue;
            }
            std::optional<std::string> failed;
            if (&e == &*install_ && !parts_.empty()) {
                for (std::size_t i = 0; i < parts_.size() && !failed; ++i) {
                    std::string path = stream::partPath(e.path, i);
                    if (!header(path, parts_[i].size)) {
                        return 1;
                    }
                    if ((failed = sendRange(parts_[i].fd.get(), 0, parts_[i].size)) &&
                        !failed->empty()) {
                        failed = "reading " + path + " (a part of the split) failed: " + *failed;
                    }
                }
            } else {
                if (!header(e.path, e.size)) {
                    return 1;
                }
                if (!e.embedded.empty()) {
                    if (!out_.data(e.embedded.data(), e.embedded.size())) {
                        return 1;
                    }
                }
                for (const auto& x : e.extents) {
                    if (failed) {
                        break;
                    }
                    failed = sendRange(x.zeros ? -1 : image_, x.offset, x.length);
                }
                if (failed && !failed->empty()) {
                    failed = "reading " + e.path + " from the image failed: " + *failed;
                }
            }
            if (failed) {
                if (!failed->empty()) {
                    out_.failure(stream::FailureKind::read, *failed);
                }
                return 1;
            }
        }
        return out_.frame(Frame::passEnd, stream::Writer()) ? 0 : 1;
    }

    Sender out_;
    int socket_;
    int image_;
    base::ImageInspection inspection_;
    std::vector<base::udf::Entry>::const_iterator install_;
    std::string splitDir_;
    std::vector<SplitPart> parts_;
    std::vector<char> buf_;
};

}  // namespace

int runWindowsChild(int socket, int imageFd) {
    return Child(socket, imageFd).run();
}

}  // namespace helper
