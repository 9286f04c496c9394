#include "helper/source/windows_files.h"

#include "helper/source/windows_child.h"
#include "helper/stop.h"

namespace helper {

using stream::Frame;

std::unexpected<Failure> WindowsFiles::childFailed(const std::string& why) {
    return fail(code_, "cannot use image " + imagePath_ + ": " + why);
}

std::unexpected<Failure> WindowsFiles::malformed(const std::string& what) {
    return childFailed("the process reading it as the requesting user sent " + what);
}

Result<> WindowsFiles::readRaw(void* buf, std::size_t length) {
    auto r = child_.read(buf, length);
    if (r) {
        return {};
    }
    switch (r.error().end) {
        case ChildEnd::stopped:
            return stopped(stopSignal(), when_);
        case ChildEnd::closed: {
            std::string status = child_.end();
            return childFailed("the process reading it as the requesting user ended (" + status +
                               ")");
        }
        case ChildEnd::failed:
            break;
    }
    return childFailed("reading from the process that reads it as the requesting user failed: " +
                       errnoText(r.error().err));
}

Result<stream::Header> WindowsFiles::frame(std::string& payload) {
    unsigned char bytes[stream::kHeaderSize];
    if (auto r = readRaw(bytes, sizeof bytes); !r) {
        return std::unexpected(r.error());
    }
    auto header = stream::decodeHeader(bytes);
    if (!header) {
        return malformed(header.error());
    }
    if (header->type == Frame::data) {
        return malformed("data outside a file");
    }
    payload.resize(header->length);
    if (auto r = readRaw(payload.data(), payload.size()); !r) {
        return std::unexpected(r.error());
    }
    if (header->type == Frame::failure) {
        stream::Reader in(payload);
        auto kind = static_cast<stream::FailureKind>(in.u8());
        std::string why = in.str();
        if (!in.done()) {
            return malformed("a malformed failure");
        }
        // Only what the child may say: the image cannot be used, or reading it failed.
        return fail(kind == stream::FailureKind::read ? ExitCode::writeError : code_,
                    "cannot use image " + imagePath_ + ": " + why);
    }
    return *header;
}

Result<WindowsFiles> WindowsFiles::start(const ImageSource& image,
                                         const std::optional<User>& user) {
    return start(image, user, [](int socket, const std::vector<int>& kept) {
        return runWindowsChild(socket, kept.at(0));
    });
}

Result<WindowsFiles> WindowsFiles::start(const ImageSource& image, const std::optional<User>& user,
                                         UserChild::Body body) {
    auto child = UserChild::start(user, {image.fd.get()}, std::move(body));
    if (!child) {
        return fail(ExitCode::badImage, "cannot use image " + image.path + ": " + child.error());
    }
    WindowsFiles files(std::move(*child), image.path);
    std::string payload;
    auto first = files.frame(payload);
    if (!first) {
        return std::unexpected(first.error());
    }
    if (first->type != Frame::inspection) {
        return files.malformed("no inspection first");
    }
    stream::Reader in(payload);
    files.kind_.windows = in.u8() != 0;
    files.kind_.volumeName = in.str();
    files.kind_.installPath = in.str();
    files.kind_.reason = in.str();
    if (!in.done()) {
        return files.malformed("a malformed inspection");
    }
    if (!files.kind_.windows) {
        files.end();
        return files;
    }
    std::size_t pathBytes = 0;
    for (;;) {
        auto h = files.frame(payload);
        if (!h) {
            return std::unexpected(h.error());
        }
        stream::Reader e(payload);
        if (h->type == Frame::manifestEnd) {
            if (e.u64() != files.entries_.size() || !e.done()) {
                return files.malformed("a tree whose count does not match");
            }
            break;
        }
        if (h->type != Frame::entry || files.entries_.size() >= kMaxTreeEntries) {
            return files.malformed(h->type != Frame::entry
                                       ? "something else than the tree"
                                       : "more than " + std::to_string(kMaxTreeEntries) +
                                             " entries");
        }
        TreeEntry entry;
        entry.directory = e.u8() != 0;
        entry.size = e.u64();
        entry.path = e.str();
        if (!e.done()) {
            return files.malformed("a malformed entry");
        }
        pathBytes += entry.path.size();
        if (pathBytes > kMaxTreePathBytes) {
            return files.malformed("a tree whose paths take more than " +
                                   std::to_string(kMaxTreePathBytes >> 20) + " MiB");
        }
        files.entries_.push_back(std::move(entry));
    }
    return files;
}

Result<std::vector<std::uint64_t>> WindowsFiles::split(
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    if (auto sent = command(stream::Command::split); !sent) {
        return std::unexpected(sent.error());
    }
    std::string payload;
    for (;;) {
        auto h = frame(payload);
        if (!h) {
            return std::unexpected(h.error());
        }
        stream::Reader in(payload);
        if (h->type == Frame::progress) {
            std::uint64_t done = in.u64();
            std::uint64_t total = in.u64();
            if (!in.done() || done > total) {
                return malformed("a malformed progress");
            }
            progress(done, total);
            continue;
        }
        if (h->type != Frame::parts) {
            return malformed("something else than the split's parts");
        }
        std::uint32_t count = in.u32();
        std::vector<std::uint64_t> sizes;
        for (std::uint32_t i = 0; i < count && i < 10000; ++i) {
            sizes.push_back(in.u64());
        }
        if (!in.done() || sizes.empty()) {
            return malformed("a malformed list of parts");
        }
        return sizes;
    }
}

Result<> WindowsFiles::command(stream::Command c) {
    const char byte = static_cast<char>(c);
    if (auto w = child_.write(&byte, 1); !w) {
        if (w.error().end == ChildEnd::stopped) {
            return stopped(stopSignal(), when_);
        }
        return childFailed("the process reading it as the requesting user ended (" + child_.end() +
                           ")");
    }
    return {};
}

Result<> WindowsFiles::beginPass(stream::Command pass) {
    if (auto sent = command(pass); !sent) {
        return sent;
    }
    fileLeft_ = 0;
    frameLeft_ = 0;
    return {};
}

Result<std::optional<FileHeader>> WindowsFiles::nextFile() {
    if (fileLeft_ != 0) {
        return malformed("a file before the last one ended");
    }
    std::string payload;
    auto h = frame(payload);
    if (!h) {
        return std::unexpected(h.error());
    }
    if (h->type == Frame::passEnd) {
        return std::nullopt;
    }
    if (h->type != Frame::file) {
        return malformed("something else than a file");
    }
    stream::Reader in(payload);
    FileHeader file;
    file.size = in.u64();
    file.path = in.str();
    if (!in.done()) {
        return malformed("a malformed file header");
    }
    fileLeft_ = file.size;
    return file;
}

Result<> WindowsFiles::readData(std::byte* buf, std::size_t length) {
    if (length > fileLeft_) {
        return malformed("fewer bytes than a file's size");
    }
    while (length > 0) {
        if (frameLeft_ == 0) {
            unsigned char bytes[stream::kHeaderSize];
            if (auto r = readRaw(bytes, sizeof bytes); !r) {
                return r;
            }
            auto header = stream::decodeHeader(bytes);
            if (!header) {
                return malformed(header.error());
            }
            if (header->type == Frame::failure) {
                std::string payload(header->length, '\0');
                if (auto r = readRaw(payload.data(), payload.size()); !r) {
                    return r;
                }
                stream::Reader in(payload);
                in.u8();
                return fail(ExitCode::writeError,
                            "cannot read image " + imagePath_ + ": " + in.str());
            }
            if (header->type != Frame::data || header->length == 0 || header->length > fileLeft_) {
                return malformed("a file's bytes that do not match its size");
            }
            frameLeft_ = header->length;
        }
        std::size_t n = std::min<std::size_t>(length, frameLeft_);
        if (auto r = readRaw(buf, n); !r) {
            return r;
        }
        buf += n;
        length -= n;
        frameLeft_ -= static_cast<std::uint32_t>(n);
        fileLeft_ -= n;
    }
    return {};
}

}  // namespace helper
