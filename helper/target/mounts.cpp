/*
 * Reads mount tables and the swap list through libmount, decides which of the disk's mounts may
 * go, and unmounts them. mountsToRelease either refuses the disk or returns entries in table
 * order; releaseMounts takes that list backwards and checks each mount id again before acting.
 * memberMounts reads any namespace's table without judging it. They share the Table wrapper and
 * the propagation map, which tells for each mount which peer group its parent belongs to.
 */
#include "helper/target/mounts.h"

#include <fcntl.h>
#include <libmount.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>

namespace helper {
namespace fs = std::filesystem;
namespace {

/// Index of the disk member that `path` (a mount or swap source) is the node of, if any.
std::optional<std::size_t> memberOfPath(const DiskInfo& disk, const char* path) {
    struct stat st {};
    // The prefix test comes before stat so that source text such as "tmpfs" or a network share is
    // never looked up as a relative path. stat follows links, so an alias under /dev still leads
    // to the real node.
    if (path == nullptr || !std::string_view(path).starts_with("/dev/") || ::stat(path, &st) != 0 ||
        !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    return memberOf(disk, st.st_rdev);
}

/// A mount table or swap list parsed by libmount.
struct Table {
    // Holds the one reference mnt_new_table gives and drops it on destruction. It is null when
    // allocation failed, so callers test it before parsing.
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table{mnt_new_table(),
                                                                    mnt_unref_table};

    /// Calls `each` for every entry in file order.
    template <typename F>
    void forEach(F each) const {
        std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> it(mnt_new_iter(MNT_ITER_FORWARD),
                                                                  mnt_free_iter);
        libmnt_fs* fs = nullptr;
        // The entry pointer is borrowed from the table, so callbacks copy what they want to keep.
        // Both the end of the table and an error return non-zero and stop the loop.
        while (it && mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
            each(fs);
        }
    }
};

std::optional<Table> readMountinfo(const fs::path& path) {
    Table t;
    if (!t.table || mnt_table_parse_file(t.table.get(), path.c_str()) != 0) {
        return std::nullopt;
    }
    return t;
}

/// The number after `tag` ("shared:", "master:") in a mount's optional fields, or 0.
int propagationGroup(libmnt_fs* fs, std::string_view tag) {
    const char* fields = mnt_fs_get_optional_fields(fs);
    if (fields == nullptr) {
        return 0;
    }
    std::string_view rest(fields);
    for (std::size_t at = rest.find(tag); at != std::string_view::npos;
         at = rest.find(tag, at + 1)) {
        // The tag counts only at the start of a field, not inside a longer word. In "shared:5
        // master:12", "master:" is found at position 9 after a space, and parsing from position 16
        // gives 12.
        if (at == 0 || rest[at - 1] == ' ') {
            int n = 0;
            const char* begin = rest.data() + at + tag.size();
            std::from_chars(begin, rest.data() + rest.size(), n);
            return n;
        }
    }
    return 0;
}

/// The peer group ("shared:N") and master group ("master:N") of every mount of a table, by id.
struct Propagation {
    int peer = 0;
    int master = 0;
};
// Built in a separate pass before mounts are examined, so that a parent can be looked up by id
// wherever it stands in the table.
std::map<int, Propagation> propagationById(const Table& table) {
    std::map<int, Propagation> byId;
    table.forEach([&](libmnt_fs* fs) {
        byId[mnt_fs_get_id(fs)] = {propagationGroup(fs, "shared:"),
                                   propagationGroup(fs, "master:")};
    });
    return byId;
}

/// "/" itself, at or below the system's own folders, /home, or a user's home itself.
bool isProtected(const std::string& mountPoint, const std::vector<std::string>& homes) {
    static constexpr std::array<std::string_view, 8> kTrees = {"/boot", "/efi", "/usr", "/var",
                                                               "/etc",  "/opt", "/srv", "/root"};
    if (mountPoint == "/" || mountPoint == "/home") {
        return true;
    }
    for (std::string_view tree : kTrees) {
        // The next character must end the name or be a slash: "/var/lib" is under "/var", but
        // "/variant" is not.
        if (mountPoint.starts_with(tree) &&
            (mountPoint.size() == tree.size() || mountPoint[tree.size()] == '/')) {
            return true;
        }
    }
    // Homes are compared whole, so a mount on /home/u is protected while one on /home/u/stick may
    // be released.
    return std::find(homes.begin(), homes.end(), mountPoint) != homes.end();
}

/// Whether the mount's file system (its superblock options, "rw" or "ro") may be written.
bool writableSuperblock(libmnt_fs* fs) {
    const char* options = mnt_fs_get_fs_options(fs);
    // mnt_optstr_get_option returns 0 when it finds the option. Missing options, or an error in
    // reading them, therefore count as writable.
    return options == nullptr || mnt_optstr_get_option(options, "ro", nullptr, nullptr) != 0;
}

}  // namespace

std::vector<std::string> userHomes() {
    std::vector<std::string> homes;
    ::setpwent();
    // getpwent reuses its buffer and a cursor shared by the whole process, so each path is copied
    // at once, and the walk must not overlap another one.
    while (passwd* pw = ::getpwent()) {
        if (pw->pw_dir && pw->pw_dir[0] == '/' && std::string_view(pw->pw_dir) != "/") {
            std::string home = pw->pw_dir;
            // Mount points carry no trailing slash, so "/home/u/" is cut to "/home/u" for the
            // exact comparison in isProtected.
            while (home.size() > 1 && home.back() == '/') {
                home.pop_back();
            }
            homes.push_back(std::move(home));
        }
    }
    ::endpwent();
    return homes;
}

Result<std::vector<MountEntry>> mountsToRelease(const DiskInfo& disk, const SystemPaths& paths,
                                                const Protected& guard) {
    auto table = readMountinfo(paths.mountinfo);
    if (!table) {
        return refuse(disk.path, "cannot read " + paths.mountinfo.string(), codes::cannotReadFile,
                      {{"file", paths.mountinfo.string()}});
    }
    std::vector<MountEntry> mounts;
    // The callback cannot return from the outer function, so the first refusal is stored here,
    // later entries are skipped, and it is returned after the walk.
    std::optional<Failure> refusal;
    const auto propagation = propagationById(*table);
    table->forEach([&](libmnt_fs* fs) {
        if (refusal) {
            return;
        }
        const char* target = mnt_fs_get_target(fs);
        if (target == nullptr) {
            return;
        }
        const dev_t devno = mnt_fs_get_devno(fs);
        auto member = memberOf(disk, devno);
        // Only for refusing: a block file system whose source names a member (btrfs shows an
        // anonymous device number). Never a FUSE, network or pseudo file system: their source
        // is whatever their owner says.
        const char* type = mnt_fs_get_fstype(fs);
        const bool blockFs = type && !std::string_view(type).starts_with("fuse") &&
                             !mnt_fs_is_pseudofs(fs) && !mnt_fs_is_netfs(fs);
        // Being named can only lead to a refusal; the list further down takes device-number
        // matches alone. A btrfs mount numbered 0:45 with a member as its source is refused on
        // /var, but on /mnt/x it is simply not listed.
        auto named = member    ? member
                     : blockFs ? memberOfPath(disk, mnt_fs_get_srcpath(fs))
                               : std::nullopt;
        if (!named) {
            return;
        }
        const std::string source = disk.memberNames[*named];
        const std::string mountPoint = target;
        if (isProtected(mountPoint, guard.homes)) {
            refusal = refuse(disk.path,
                             source + " is mounted on " + mountPoint +
                                 ": it holds the running system or a user's files",
                             codes::mountedSystem, {{"member", source}, {"mount", mountPoint}})
                          .error();
        } else if (guard.imageDevice && *guard.imageDevice == devno) {
            refusal =
                refuse(disk.path,
                       source + " holds the image being burnt (mounted on " + mountPoint + ")",
                       codes::holdsImageMounted, {{"member", source}, {"mount", mountPoint}})
                    .error();
        } else if (member) {
            // The parent may lie outside this table, as for the root of a namespace; its group is
            // then taken as 0, not shared.
            auto parent = propagation.find(mnt_fs_get_parent_id(fs));
            mounts.push_back({source, mountPoint, mnt_fs_get_id(fs),
                              parent == propagation.end() ? 0 : parent->second.peer});
        }
    });
    if (refusal) {
        return std::unexpected(*refusal);
    }
    // Checked apart from the walk because the image's device can be a member even when no entry of
    // this table shows it mounted.
    if (guard.imageDevice) {
        if (auto member = memberOf(disk, *guard.imageDevice)) {
            return refuse(disk.path, disk.memberNames[*member] + " holds the image being burnt",
                          codes::holdsImage, {{"member", disk.memberNames[*member]}});
        }
    }

    // No swaps file: a kernel without swap support.
    std::error_code ec;
    if (!fs::exists(paths.swaps, ec)) {
        return mounts;
    }
    Table swaps;
    if (!swaps.table || mnt_table_parse_swaps(swaps.table.get(), paths.swaps.c_str()) != 0) {
        return refuse(disk.path, "cannot read " + paths.swaps.string(), codes::cannotReadFile,
                      {{"file", paths.swaps.string()}});
    }
    // refusal is known to be empty here, so it is used again for the swap walk in the same way.
    swaps.forEach([&](libmnt_fs* fs) {
        const char* source = mnt_fs_get_source(fs);
        struct stat st {};
        if (refusal || source == nullptr || ::stat(source, &st) != 0) {
            return;
        }
        // A swap partition of the disk, or a swap file on one of its file systems.
        auto member = S_ISBLK(st.st_mode) ? memberOf(disk, st.st_rdev) : memberOf(disk, st.st_dev);
        if (member) {
            refusal = refuse(disk.path,
                             disk.memberNames[*member] +
                                 " is in use as swap: it holds the running system",
                             codes::swapInUse, {{"member", disk.memberNames[*member]}})
                          .error();
        }
    });
    if (refusal) {
        return std::unexpected(*refusal);
    }
    return mounts;
}

// Matches by device number only, since paths and sources from another namespace need not resolve
// in this one. An empty list means the table was read and holds no such mount, unlike nullopt.
std::optional<std::vector<MemberMount>> memberMounts(const DiskInfo& disk, const fs::path& path) {
    auto table = readMountinfo(path);
    if (!table) {
        return std::nullopt;
    }
    std::vector<MemberMount> found;
    const auto propagation = propagationById(*table);
    table->forEach([&](libmnt_fs* fs) {
        const char* target = mnt_fs_get_target(fs);
        auto member = memberOf(disk, mnt_fs_get_devno(fs));
        if (target && member) {
            auto parent = propagation.find(mnt_fs_get_parent_id(fs));
            Propagation p = parent == propagation.end() ? Propagation{} : parent->second;
            found.push_back(
                {*member, target, mnt_fs_get_id(fs), p.peer, p.master, writableSuperblock(fs)});
        }
    });
    return found;
}

Result<> releaseMounts(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       const SystemPaths& paths) {
    // Later mounts may sit on earlier ones: with one member on /mnt and another on /mnt/b, /mnt
    // stays busy until /mnt/b is gone.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        auto cannot = [&](const std::string& why) {
            return refuse(disk.path,
                          "cannot unmount " + it->source + " from " + it->mountPoint + ": " + why,
                          codes::cannotUnmount,
                          {{"member", it->source}, {"mount", it->mountPoint}, {"detail", why}});
        };
        // The handle pins the mount point's folder, not the mount (a handle on the mount itself
        // would keep it busy); the last step is taken without following a link.
        const fs::path mountPoint(it->mountPoint);
        // "/media/u/DISK" splits into the folder "/media/u" and the last step "DISK". A path of
        // "/" has no last step and is refused below.
        const std::string folder = mountPoint.parent_path().string();
        const std::string last = mountPoint.filename().string();
        if (last.empty() || last == "." || last == "..") {
            return cannot("it is not a folder that can be unmounted");
        }
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        // The ban covers every component of the path, whereas O_NOFOLLOW would guard only the
        // last. A link on the way makes the call fail with ELOOP.
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // Lives for one turn only. The folder may itself be on a mount that is released next,
        // which an open handle would keep busy.
        Fd pinned(
            static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how)));
        if (!pinned && errno == ENOENT) {
            continue;  // gone already
        }
        if (!pinned) {
            return cannot(errno == ELOOP ? "its path now leads through a symbolic link"
                                         : errnoText(errno));
        }
        // Zeroed so that, if statx fails for a reason other than ENOENT, the mask is empty and the
        // id test below does not pass.
        struct statx stx {};
        if (::statx(pinned.get(), last.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 &&
            errno == ENOENT) {
            continue;
        }
        // The mask is tested as well because a kernel that does not report mount ids leaves that
        // bit clear.
        if (!(stx.stx_mask & STATX_MNT_ID) ||
            stx.stx_mnt_id != static_cast<std::uint64_t>(it->id)) {
            // Either it is gone and its parent shows through, or something else now lies there.
            bool present = false;
            // The table is read afresh to tell the two cases apart: an id no longer listed means
            // the mount has gone, which is the aim, while a listed one is still mounted but not
            // what this path reaches.
            if (auto table = readMountinfo(paths.mountinfo)) {
                table->forEach([&](libmnt_fs* fs) { present |= mnt_fs_get_id(fs) == it->id; });
            }
            if (!present) {
                continue;
            }
            return cannot("another mount now lies there");
        }
        std::string handle = "/proc/self/fd/" + std::to_string(pinned.get()) + "/" + last;
        // umount2 takes a path, so the lookup goes through the descriptor and starts in the pinned
        // folder even if that was renamed. EINVAL means it is no longer a mount point and counts
        // as done. No lazy or forced flag is given, so a busy mount stops the release.
        if (::umount2(handle.c_str(), UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
            return cannot(errnoText(errno));
        }
    }
    return {};
}

}  // namespace helper
