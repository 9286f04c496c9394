/*
 * The helper's end of the conversation: each method sends a command or takes the next message,
 * checks it against what may come at that point, and turns a stop, a dead child or a wrong message
 * into a Failure. start() takes in the inspection and the tree; split(), if needed, comes next,
 * then passes. In a pass, nextFile() takes a header from the message channel and readData() takes
 * that file's bytes from the stream, with fileLeft_ keeping the two in step.
 */
#include "helper/source/windows_files.h"

#include <unistd.h>

#include "helper/source/windows_child.h"
#include "helper/stop.h"

namespace helper {

// Keeps the folder with its slash: "sources/install.wim" at index 1 gives "sources/" and
// "install2.swm". Index 0 has no number, and a path without a slash gives the bare name.
std::string windows::partPath(const std::string& installPath, std::size_t index) {
    auto slash = installPath.rfind('/');
    std::string folder = slash == std::string::npos ? "" : installPath.substr(0, slash + 1);
    return folder + (index == 0 ? "install.swm" : "install" + std::to_string(index + 1) + ".swm");
}

// Uses the stage's code_, so the same fault is a bad image before the drive is changed and a write
// error after. Returning std::unexpected lets methods of any Result type return it directly.
std::unexpected<Failure> WindowsFiles::childFailed(const std::string& why) {
    return fail(code_, "cannot use image " + imagePath_ + ": " + why,
                {codes::imageUnusable, {{"image", imagePath_}, {"detail", why}}});
}

// `what` completes the sentence after "sent", so callers pass a noun phrase.
std::unexpected<Failure> WindowsFiles::malformed(const std::string& what) {
    return childFailed("the process reading it as the requesting user sent " + what);
}

Result<> WindowsFiles::answered(UserChild::Wait wait) {
    switch (wait) {
        case UserChild::Wait::stopped:
            return stopped(stopSignal(), when_);
        case UserChild::Wait::closed:
            return childFailed("the process reading it as the requesting user ended unexpectedly");
        case UserChild::Wait::ok:
            break;
    }
    return {};
}

// The one place where messages are received, so a failure message from the child becomes a Failure
// whatever the caller was waiting for.
Result<ChildMessage> WindowsFiles::message() {
    ChildMessage m;
    if (auto ok = answered(child_.next(m)); !ok) {
        return std::unexpected(ok.error());
    }
    if (m.kind == windows::kFailed || m.kind == windows::kFailRead) {
        // Only what the child may say: the image cannot be used, or reading it failed. Either is
        // the stage's failure: the image's before anything changed, the write's after.
        return fail(code_, "cannot use image " + imagePath_ + ": " + m.text,
                    {codes::imageUnusable, {{"image", imagePath_}, {"detail", m.text}}});
    }
    // A text of 1000 bytes fills the message and may have lost its end, so only up to 999 is
    // accepted. This comes after the failure check because a shortened reason is still worth
    // showing.
    if (m.text.size() > windows::kMaxPath) {
        return malformed("a text that was cut short");
    }
    return m;
}

Result<WindowsFiles> WindowsFiles::start(const ImageSource& image,
                                         const std::optional<User>& user) {
    const int fd = image.fd.get();
    return start(image, user, [fd](ChildChannel& channel) { runWindowsChild(channel, fd); });
}

Result<WindowsFiles> WindowsFiles::start(const ImageSource& image, const std::optional<User>& user,
                                         UserChild::Work work) {
    // Without a change of uid there are no rights to take on, so the child starts without a user.
    // For root asking for itself this is what lets Child::run() decide between nobody and staying
    // root.
    std::optional<User> as = user && user->uid != ::geteuid() ? user : std::nullopt;
    auto child = UserChild::start(as, std::move(work));
    if (!child) {
        return fail(ExitCode::badImage, "cannot use image " + image.path + ": " + child.error(),
                    {codes::imageUnusable, {{"image", image.path}, {"detail", child.error()}}});
    }
    WindowsFiles files(std::move(*child), image.path);
    auto first = files.message();
    if (!first) {
        return std::unexpected(first.error());
    }
    if (first->kind != windows::kInspection) {
        return files.malformed("no inspection first");
    }
    files.kind_.windows = first->a == 1;
    files.kind_.reason = first->text;
    // Not a Windows installer is a successful answer, with the reason in kind() and no entries;
    // the child is ended as nothing more will be asked of it.
    if (!files.kind_.windows) {
        files.end();
        return files;
    }
    // Bounds the helper's memory together with the entry limit: at 500000 entries, paths averaging
    // above about 134 bytes reach the 64 MiB first.
    std::size_t pathBytes = 0;
    for (;;) {
        auto m = files.message();
        if (!m) {
            return std::unexpected(m.error());
        }
        if (m->kind == windows::kVolume) {
            files.kind_.volumeName = m->text;
        } else if (m->kind == windows::kInstall) {
            files.kind_.installPath = m->text;
        } else if (m->kind == windows::kTreeEnd) {
            // Both the count and an install path are required here, since the loop itself does not
            // insist on the order of the volume and install messages.
            if (m->a != files.entries_.size() || files.kind_.installPath.empty()) {
                return files.malformed("a tree whose count does not match");
            }
            return files;
        } else if (m->kind == windows::kEntry) {
            if (files.entries_.size() >= kMaxTreeEntries) {
                return files.malformed("more than " + std::to_string(kMaxTreeEntries) + " entries");
            }
            pathBytes += m->text.size();
            if (pathBytes > kMaxTreePathBytes) {
                return files.malformed("a tree whose paths take more than " +
                                       std::to_string(kMaxTreePathBytes >> 20) + " MiB");
            }
            files.entries_.push_back({m->text, m->b == 1, m->a});
        } else {
            return files.malformed("something else than the tree");
        }
    }
}

Result<> WindowsFiles::command(windows::Command c) {
    return answered(child_.tell(c));
}

Result<std::vector<std::uint64_t>> WindowsFiles::split(
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    if (auto sent = command(windows::kSplit); !sent) {
        return std::unexpected(sent.error());
    }
    std::vector<std::uint64_t> sizes;
    for (;;) {
        auto m = message();
        if (!m) {
            return std::unexpected(m.error());
        }
        if (m->kind == windows::kProgress) {
            // Callers never see done above total, but total may be 0, so a percentage must allow
            // for that.
            if (m->a > m->b) {
                return malformed("a progress past its end");
            }
            progress(m->a, m->b);
        } else if (m->kind == windows::kPart && sizes.size() < 10000) {
            // The limit stops an endless list from growing the vector: part 10001 fails this
            // condition and ends in the last branch as malformed.
            sizes.push_back(m->a);
        } else if (m->kind == windows::kPartsEnd) {
            // An empty list is refused too, as a split always leaves at least one part to write.
            if (m->a != sizes.size() || sizes.empty()) {
                return malformed("a list of parts that does not add up");
            }
            return sizes;
        } else {
            return malformed("something else than the split's parts");
        }
    }
}

// Kind, code and stage text are copied as they are now: a later setStage() on this value does not
// reach the new one, which needs its own call.
Result<WindowsFiles> WindowsFiles::openStream() {
    auto stream = child_.openStream(windows::kStream);
    if (!stream) {
        return childFailed(stream.error());
    }
    WindowsFiles files(std::move(*stream), imagePath_);
    files.kind_ = kind_;
    files.code_ = code_;
    files.when_ = when_;
    return files;
}

Result<> WindowsFiles::beginPass(windows::Command pass) {
    if (auto sent = command(pass); !sent) {
        return sent;
    }
    // Only resets the count; it does not discard bytes still in the stream, so an earlier pass
    // must have been read to its end.
    fileLeft_ = 0;
    return {};
}

Result<std::optional<FileHeader>> WindowsFiles::nextFile() {
    // Headers and bytes travel on separate channels, so bytes left unread here would be taken for
    // the next file's. An empty file needs no readData() call.
    if (fileLeft_ != 0) {
        return malformed("a file before the last one ended");
    }
    auto m = message();
    if (!m) {
        return std::unexpected(m.error());
    }
    if (m->kind == windows::kPassEnd) {
        return std::nullopt;
    }
    if (m->kind != windows::kFile) {
        return malformed("something else than a file");
    }
    fileLeft_ = m->a;
    return FileHeader{m->text, m->a};
}

Result<> WindowsFiles::readData(std::byte* buf, std::size_t length) {
    // Refused as a whole before anything is read: asking for 16 bytes with 10 left fails and
    // leaves the stream where it was.
    if (length > fileLeft_) {
        return malformed("fewer bytes than a file's size");
    }
    while (length > 0) {
        auto n = child_.read(buf, length);
        if (!n) {
            // ECANCELED is how the read reports a stop, so it becomes the stop's failure rather
            // than the image's.
            if (n.error() == ECANCELED) {
                return stopped(stopSignal(), when_);
            }
            return childFailed(
                "reading from the process that reads it as the requesting user "
                "failed: " +
                errnoText(n.error()));
        }
        if (*n == 0) {
            // The stream ended inside a file: the child's last message says why.
            auto why = message();
            if (!why) {
                return std::unexpected(why.error());
            }
            return malformed("a file's bytes that end before its size");
        }
        buf += *n;
        length -= *n;
        // Counted per piece, so a file may be read over several calls: 3 MiB in calls of 1 MiB
        // leaves 2, 1, then 0, and nextFile() is allowed again.
        fileLeft_ -= *n;
    }
    return {};
}

}  // namespace helper
