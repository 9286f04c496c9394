/*
 * Splits a WIM that lies inside a disk image into parts held in unnamed temporary files, using
 * wimlib loaded at run time. splitPlace picks a directory with room for the job; splitWim then
 * copies the WIM out of the image, has wimlib split the copy, and reads every part back before it
 * returns them. During the split wimlib calls onSplit, which supplies the file for each part and
 * reports progress through a SplitContext on splitWim's stack. Temporary files have no name except
 * for the moment wimlib opens one, so closing the descriptor is all the cleanup they need.
 */
#include "helper/source/wim_split.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wimlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/text.h"

namespace helper {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

/// The few wimlib functions the split uses, resolved from the shared library at run time.
struct Wimlib {
    decltype(&wimlib_global_init) globalInit;
    decltype(&wimlib_open_wim_with_progress) open;
    decltype(&wimlib_split) split;
    decltype(&wimlib_get_wim_info) info;
    decltype(&wimlib_free) free;
    decltype(&wimlib_get_error_string) errorString;

    // Looks for the versioned library first, then the plain name. The handle stays open after
    // success, because the function pointers in the returned struct lead into the library.
    static std::expected<Wimlib, std::string> load() {
        void* lib = nullptr;
        for (const char* name : {"libwim.so.15", "libwim.so"}) {
            if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) {
                break;
            }
        }
        if (!lib) {
            return std::unexpected("wimlib (libwim15) is not installed");
        }
        Wimlib w{};
        bool ok = true;
        auto get = [&](auto& fn, const char* symbol) {
            // `fn` is a reference to one of the members, so the reference is stripped from its
            // type to get the pointer type to cast to.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, symbol));
            // One missing symbol leaves `ok` false for good; it is checked after all lookups and
            // before any of the pointers is called.
            ok = ok && fn != nullptr;
        };
        get(w.globalInit, "wimlib_global_init");
        get(w.open, "wimlib_open_wim_with_progress");
        get(w.split, "wimlib_split");
        get(w.info, "wimlib_get_wim_info");
        get(w.free, "wimlib_free");
        get(w.errorString, "wimlib_get_error_string");
        if (!ok) {
            return std::unexpected("the installed wimlib lacks a function the split needs");
        }
        if (int r = w.globalInit(0); r != 0) {
            return std::unexpected(std::string("wimlib cannot start: ") +
                                   w.errorString(static_cast<wimlib_error_code>(r)));
        }
        return w;
    }

    std::string error(int code) const { return errorString(static_cast<wimlib_error_code>(code)); }
};

std::string fdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// O_TMPFILE is used without O_EXCL because whileNamed must be able to link the file to a name
// later; O_EXCL would forbid that. The space is freed when the last descriptor on the file closes.
std::expected<base::Fd, std::string> unnamedFile(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
        return std::unexpected("cannot create a temporary file in " + dir + ": " +
                               base::errnoText(errno));
    }
    return fd;
}

/// Runs `open(path)` with `fd`'s unnamed file given a name in `place` only meanwhile: wimlib
/// opens a WIM only by a path it can resolve, which an unnamed file's /proc/self/fd link is not.
/// The name is random, made with linkat (which never replaces a name) and removed at once; the
/// file's mode (0600) keeps others out meanwhile.
template <typename F>
auto whileNamed(int fd, const std::string& place, F open) -> decltype(open(std::string())) {
    // Another random name is tried only when the chosen one exists already. Any other error, such
    // as a `place` on a different file system than the file, would come back each time, so it ends
    // the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t random = 0;
        if (::getentropy(&random, sizeof random) != 0) {
            random = static_cast<std::uint64_t>(::getpid()) << 20 ^ static_cast<unsigned>(attempt);
        }
        char name[64];
        std::snprintf(name, sizeof name, "/vantelio-split-%016llx.wim",
                      static_cast<unsigned long long>(random));
        const std::string path = place + name;
        // AT_SYMLINK_FOLLOW makes linkat go through the /proc/self/fd link to the open file;
        // without it the call would try to link the symbolic link itself.
        if (::linkat(AT_FDCWD, fdPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            // The name is removed whether or not the open succeeded. What wimlib opened stays
            // usable, since unlinking takes away the name and not the file.
            auto result = open(path);
            ::unlink(path.c_str());
            return result;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return open(fdPath(fd));  // wimlib will say why it cannot
}

/// The WIM's bytes copied out of the image: the kernel copies (or shares, on a file system
/// with reflinks) what is recorded; what is not stays a hole.
std::expected<void, std::string> copyOut(int imageFd, const base::udf::Entry& wim, int out,
                                         const std::function<bool(std::uint64_t)>& advance) {
    // The file gets its full length at once, so stretches skipped below read as zeros and a WIM
    // that ends in a hole still has the right size.
    if (::ftruncate(out, static_cast<off_t>(wim.size)) != 0) {
        return std::unexpected("cannot make room for the copy of " + wim.path + ": " +
                               base::errnoText(errno));
    }
    // `at` is where the current extent begins in the copy, while e.offset is its place in the
    // image. Zero extents move `at` on too, or everything after them would land too early.
    std::uint64_t at = 0;
    std::vector<char> buf;
    for (const auto& e : wim.extents) {
        if (e.zeros) {
            at += e.length;
            continue;
        }
        // A call may copy less than asked, so `done` grows by what was really copied. A 150 MiB
        // extent takes at least three rounds, of 64, 64 and 22 MiB, with a progress report and a
        // chance to stop after each.
        for (std::uint64_t done = 0; done < e.length;) {
            std::size_t n = std::min<std::uint64_t>(64 * kMiB, e.length - done);
            // Both offsets are worked out afresh each round because copy_file_range advances the
            // variables it is given. Passing them also leaves the descriptors' own file positions
            // alone.
            auto in = static_cast<off_t>(e.offset + done);
            auto to = static_cast<off_t>(at + done);
            ssize_t got = ::copy_file_range(imageFd, &in, out, &to, n, 0);
            if (got < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // Across file systems some kernels refuse: copy through a buffer.
                buf.resize(4 * kMiB);
                // A refused copy_file_range leaves `in` and `to` unchanged, so the buffer copy
                // works on the same stretch, at most 4 MiB of it. The next round tries the kernel
                // copy again.
                got = ::pread(imageFd, buf.data(), std::min(n, buf.size()), in);
                if (got > 0 &&
                    ::pwrite(out, buf.data(), static_cast<std::size_t>(got), to) != got) {
                    got = -1;
                }
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero bytes means the image has no data where the extent says there is some; going on
            // would loop forever.
            if (got <= 0) {
                return std::unexpected(
                    "copying " + wim.path + " out of the image failed: " +
                    (got == 0 ? std::string("the image ended early") : base::errnoText(errno)));
            }
            done += static_cast<std::uint64_t>(got);
            if (!advance(static_cast<std::uint64_t>(got))) {
                return std::unexpected("stopped");
            }
        }
        at += e.length;
    }
    // Contents held in the entry itself, not in extents, are written at the start of the copy.
    if (!wim.embedded.empty() && ::pwrite(out, wim.embedded.data(), wim.embedded.size(), 0) !=
                                     static_cast<ssize_t>(wim.embedded.size())) {
        return std::unexpected("copying " + wim.path + " failed: " + base::errnoText(errno));
    }
    return {};
}

/// What the progress function of the split sees.
struct SplitContext {
    std::string dir;
    std::vector<SplitPart>* parts;
    // Kept here because wimlib is given a pointer to these characters and uses it after onSplit
    // has returned.
    std::string partName;  // the name wimlib writes the current part to
    std::string error;
    std::uint64_t base = 0;  // progress before the split
    std::uint64_t partStart = 0;
    std::uint64_t total = 0;
    const std::function<bool(std::uint64_t, std::uint64_t)>* progress;
};

// An abort makes wimlib_split return an error; `error` is filled only if the cause was a part's
// file that could not be created. Progress goes on from the copy: for a 6 GiB WIM, 1 GiB into a
// part that began at 3 GiB is reported as 6 + 3 + 1 = 10 of 12 GiB.
wimlib_progress_status onSplit(wimlib_progress_msg msg, wimlib_progress_info* info, void* ctx) {
    auto* c = static_cast<SplitContext*>(ctx);
    switch (msg) {
        case WIMLIB_PROGRESS_MSG_SPLIT_BEGIN_PART: {
            // Each part goes into an unnamed file of our own, which wimlib opens by its
            // /proc/self/fd name.
            auto file = unnamedFile(c->dir);
            if (!file) {
                c->error = file.error();
                return WIMLIB_PROGRESS_STATUS_ABORT;
            }
            // wimlib opens a part it writes by this path as it stands.
            c->partName = fdPath(file->get());
            info->split.part_name = c->partName.data();
            // The descriptor has to stay open from here on: it is what the /proc/self/fd path
            // leads to, and the unnamed file would vanish without it. The size is filled in when
            // the part is read back.
            c->parts->push_back({std::move(*file), 0});
            c->partStart = info->split.completed_bytes;
            break;
        }
        case WIMLIB_PROGRESS_MSG_WRITE_STREAMS:
            // write_streams counts within the part being written, so the bytes done before that
            // part are added.
            if (!(*c->progress)(c->base + c->partStart + info->write_streams.completed_bytes,
                                c->total)) {
                return WIMLIB_PROGRESS_STATUS_ABORT;
            }
            break;
        case WIMLIB_PROGRESS_MSG_SPLIT_END_PART:
            if (!(*c->progress)(c->base + info->split.completed_bytes, c->total)) {
                return WIMLIB_PROGRESS_STATUS_ABORT;
            }
            break;
        default:
            break;
    }
    return WIMLIB_PROGRESS_STATUS_CONTINUE;
}

}  // namespace

// The copy and the parts exist side by side until the split ends, each about as large as the WIM,
// with 64 MiB to spare. A 5 GiB WIM asks for 10 GiB and 64 MiB.
std::uint64_t splitSpace(std::uint64_t wimSize) {
    return 2 * wimSize + 64 * kMiB;
}

// The first candidate with enough room wins, even if a later one has more. Directories that cannot
// be examined or written to are passed over; the error text names the first one that was merely
// too small.
std::expected<std::string, std::string> splitPlace(std::uint64_t wimSize,
                                                   const std::vector<std::string>& candidates) {
    const std::uint64_t needed = splitSpace(wimSize);
    std::string first;
    for (const auto& dir : candidates) {
        struct statvfs st {};
        if (::statvfs(dir.c_str(), &st) != 0 || ::access(dir.c_str(), W_OK | X_OK) != 0) {
            continue;
        }
        // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize.
        std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        if (free >= needed) {
            return dir;
        }
        if (first.empty()) {
            first = dir + " has " + base::sizeText(free);
        }
    }
    return std::unexpected("splitting install.wim (" + base::sizeText(wimSize) + ") needs " +
                           base::sizeText(needed) + " of free space in /var/tmp or /tmp" +
                           (first.empty() ? "" : "; " + first));
}

std::expected<std::vector<SplitPart>, std::string> splitWim(
    int imageFd, const base::udf::Entry& wim, const std::string& dir,
    const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
    auto lib = Wimlib::load();
    if (!lib) {
        return std::unexpected(lib.error());
    }
    // Copying is the first half of the progress and splitting the second, which is why the context
    // below starts from wim.size.
    const std::uint64_t total = 2 * wim.size;
    auto copy = unnamedFile(dir);
    if (!copy) {
        return std::unexpected(copy.error());
    }
    std::uint64_t copied = 0;
    // The callback gets the bytes of one step and passes on the running sum. If `progress` returns
    // false, copyOut ends with "stopped".
    if (auto r = copyOut(imageFd, wim, copy->get(),
                         [&](std::uint64_t n) { return progress(copied += n, total); });
        !r) {
        return std::unexpected(r.error());
    }

    std::vector<SplitPart> parts;
    SplitContext ctx{dir, &parts, {}, {}, wim.size, 0, total, &progress};
    WIMStruct* raw = nullptr;
    if (int r = whileNamed(copy->get(), dir,
                           [&](const std::string& path) {
                               // The progress function is attached here, at open; the split call
                               // itself takes none.
                               return lib->open(path.c_str(), 0, &raw, onSplit, &ctx);
                           });
        r != 0) {
        return std::unexpected(wim.path + " cannot be opened as a WIM: " + lib->error(r));
    }
    std::unique_ptr<WIMStruct, decltype(lib->free)> source(raw, lib->free);
    // The template name is never used: every part's name is replaced when it begins.
    if (int r = lib->split(source.get(), (dir + "/install.swm").c_str(), kSplitPartSize,
                           WIMLIB_WRITE_FLAG_CHECK_INTEGRITY);
        r != 0) {
        // The text from onSplit comes first, as wimlib's own code would only say that the progress
        // function aborted.
        return std::unexpected(ctx.error.empty()
                                   ? "wimlib cannot split " + wim.path + ": " + lib->error(r)
                                   : ctx.error);
    }
    // The WIM is freed before the copy's descriptor is closed: wimlib has the same file open, and
    // its space returns only once both are gone.
    source.reset();
    copy->reset();  // its space is given back now

    // The set read back with wimlib: each part opened on its own, its integrity table checked
    // against its bytes, and its header's place in the set (number, count, the set's GUID).
    if (parts.empty()) {
        return std::unexpected("wimlib wrote no part of " + wim.path);
    }
    auto bad = [&](const std::string& why) {
        return std::unexpected("the split of " + wim.path + " does not check out: " + why);
    };
    std::uint8_t guid[WIMLIB_GUID_LEN] = {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The end position is the part's size. It also leaves this descriptor positioned at the
        // end, so whoever reads the part in order must seek back or use offsets.
        off_t size = ::lseek(parts[i].fd.get(), 0, SEEK_END);
        if (size < 0) {
            return bad(base::errnoText(errno));
        }
        parts[i].size = static_cast<std::uint64_t>(size);
        WIMStruct* opened = nullptr;
        if (int r = whileNamed(parts[i].fd.get(), dir,
                               [&](const std::string& path) {
                                   return lib->open(path.c_str(), WIMLIB_OPEN_FLAG_CHECK_INTEGRITY,
                                                    &opened, nullptr, nullptr);
                               });
            r != 0) {
            return bad("part " + std::to_string(i + 1) + ": " + lib->error(r));
        }
        std::unique_ptr<WIMStruct, decltype(lib->free)> part(opened, lib->free);
        wimlib_wim_info info{};
        if (int r = lib->info(part.get(), &info); r != 0) {
            return bad("part " + std::to_string(i + 1) + ": " + lib->error(r));
        }
        // The first part's GUID is the reference; the others must carry the same one to belong to
        // its set.
        if (i == 0) {
            std::copy(std::begin(info.guid), std::end(info.guid), guid);
        }
        // Part numbers start at 1: of three parts, the one at index 2 must say 3 of 3. The table's
        // presence is checked as well, because the open flag verifies a table only where there is
        // one.
        if (info.part_number != i + 1 || info.total_parts != parts.size() ||
            !std::equal(std::begin(info.guid), std::end(info.guid), guid) ||
            !info.has_integrity_table) {
            return bad("part " + std::to_string(i + 1) + " says it is part " +
                       std::to_string(info.part_number) + " of " +
                       std::to_string(info.total_parts));
        }
    }
    return parts;
}

}  // namespace helper
