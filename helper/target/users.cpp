#include "helper/target/users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/sysfs.h"

namespace helper {
namespace fs = std::filesystem;
namespace {

/// A process of /proc: its id and folder.
struct Process {
    pid_t pid;
    fs::path dir;
};

std::vector<Process> processes(const fs::path& proc) {
    std::vector<Process> found;
    std::error_code ec;
    const pid_t self = ::getpid();
    for (const auto& entry : fs::directory_iterator(proc, ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err == std::errc() && end == name.data() + name.size() && pid > 0 && pid != self) {
            found.push_back({pid, entry.path()});
        }
    }
    return found;
}

/// "sleep (pid 1234)", or "pid 1234" when its name cannot be read (it has just ended).
std::string program(const Process& p) {
    auto comm = base::readFile((p.dir / "comm").string());
    return comm && !comm->empty() ? *comm + " (pid " + std::to_string(p.pid) + ")"
                                  : "pid " + std::to_string(p.pid);
}

/// Where the member is mounted here; "" when it is not.
std::string mountOf(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                    std::size_t member) {
    for (const MountEntry& m : mounts) {
        if (m.source == disk.memberNames[member]) {
            return m.mountPoint;
        }
    }
    return {};
}

/// The member's name and, when it is mounted here, where: "/dev/sdb1 (mounted on /mnt/x)".
std::string memberText(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                       std::size_t member) {
    const std::string mount = mountOf(disk, mounts, member);
    return disk.memberNames[member] + (mount.empty() ? "" : " (mounted on " + mount + ")");
}

/// The member on which the folder behind a magic link (cwd, root) lies. Its attributes are
/// taken as the kernel has them, never fetched from a network or FUSE server.
std::optional<std::size_t> folderOn(const DiskInfo& disk, const fs::path& link) {
    struct statx stx {};
    if (::statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE, &stx) != 0) {
        return std::nullopt;
    }
    return memberOf(disk, makedev(stx.stx_dev_major, stx.stx_dev_minor));
}

/// The member one of the process's descriptors lies on, by its mount (fdinfo's mnt_id) in
/// `mountIds` (mount id to member).
std::optional<std::size_t> openFileOn(const fs::path& dir,
                                      const std::map<int, std::size_t>& mountIds) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "fdinfo", ec)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("mnt_id:")) {
                int id = -1;
                std::string_view v = std::string_view(line).substr(7);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
                    v.remove_prefix(1);
                }
                std::from_chars(v.data(), v.data() + v.size(), id);
                if (auto it = mountIds.find(id); it != mountIds.end()) {
                    return it->second;
                }
                break;
            }
        }
    }
    return std::nullopt;
}

/// The member a file mapped by the process lies on: the device column of its maps ("08:11").
std::optional<std::size_t> mappedOn(const DiskInfo& disk, const fs::path& dir) {
    std::ifstream in(dir / "maps");
    std::string line;
    while (std::getline(in, line)) {
        // address perms offset dev inode path
        std::string_view rest(line);
        for (int field = 0; field < 3; ++field) {
            auto space = rest.find(' ');
            if (space == std::string_view::npos) {
                rest = {};
                break;
            }
            rest.remove_prefix(space + 1);
        }
        auto colon = rest.find(':');
        auto space = rest.find(' ');
        if (colon == std::string_view::npos || space == std::string_view::npos || colon > space) {
            continue;
        }
        unsigned maj = 0, min = 0;
        std::from_chars(rest.data(), rest.data() + colon, maj, 16);
        std::from_chars(rest.data() + colon + 1, rest.data() + space, min, 16);
        if (maj == 0 && min == 0) {
            continue;  // anonymous memory
        }
        if (auto member = memberOf(disk, makedev(maj, min))) {
            return member;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<> checkNoUsers(const DiskInfo& disk, const std::vector<MountEntry>& mounts,
                      const fs::path& proc) {
    std::set<int> releasedGroups;
    std::map<int, std::size_t> mountIds;  // every member mount in every namespace
    for (const MountEntry& m : mounts) {
        auto name = std::find(disk.memberNames.begin(), disk.memberNames.end(), m.source);
        mountIds[m.id] =
            static_cast<std::size_t>(name - disk.memberNames.begin()) % disk.memberNames.size();
        if (m.parentPeerGroup != 0) {
            releasedGroups.insert(m.parentPeerGroup);
        }
    }
    const std::vector<Process> all = processes(proc);

    // Other mount namespaces, each read once: a copy of a member's mount that our unmount does
    // not reach stays, and the disk would be written under it.
    std::error_code ec;
    const fs::path ours = fs::read_symlink(proc / "self/ns/mnt", ec);
    std::set<fs::path> seen{ours};
    for (const Process& p : all) {
        fs::path ns = fs::read_symlink(p.dir / "ns/mnt", ec);
        if (ec || !seen.insert(ns).second) {
            continue;
        }
        auto theirs = memberMounts(disk, p.dir / "mountinfo");
        if (!theirs) {
            continue;  // it has just ended
        }
        for (const MemberMount& m : *theirs) {
            mountIds[m.id] = m.member;
            if (releasedGroups.contains(m.parentPeerGroup) ||
                releasedGroups.contains(m.parentMasterGroup)) {
                continue;  // it goes with ours
            }
            return refuse(disk.path,
                          disk.memberNames[m.member] + " is also mounted on " + m.mountPoint +
                              " in another mount namespace (that of " + program(p) +
                              "), which unmounting it here leaves",
                          codes::mountedElsewhere,
                          {{"member", disk.memberNames[m.member]},
                           {"mount", m.mountPoint},
                           {"program", program(p)}});
        }
    }

    // Processes whose folders or files lie on a member.
    for (const Process& p : all) {
        std::optional<std::size_t> member;
        std::string how;
        const char* use = "";  // its word on the ERROR line
        if ((member = folderOn(disk, p.dir / "cwd"))) {
            how = "whose working folder is there";
            use = "cwd";
        } else if ((member = folderOn(disk, p.dir / "root"))) {
            how = "whose root folder is there";
            use = "root";
        } else if ((member = mappedOn(disk, p.dir))) {
            how = "which has a file there mapped in memory";
            use = "mapped";
        } else if ((member = openFileOn(p.dir, mountIds))) {
            how = "which has a file there open";
            use = "open";
        }
        if (member) {
            return refuse(
                disk.path,
                memberText(disk, mounts, *member) + " is in use by " + program(p) + ", " + how,
                codes::partitionUsedBy,
                {{"member", disk.memberNames[*member]},
                 {"mount", mountOf(disk, mounts, *member)},
                 {"program", program(p)},
                 {"use", use}});
        }
    }
    return {};
}

Result<> checkNoWritableMounts(const DiskInfo& disk, const SystemPaths& paths) {
    auto refused = [&](const MemberMount& m, const std::string& where,
                       const std::string& who = {}) {
        return refuse(
            disk.path,
            disk.memberNames[m.member] + " is mounted read-write on " + m.mountPoint + where +
                ": unmount it, or mount it read-only, to save the drive",
            codes::mountedWritable,
            {{"member", disk.memberNames[m.member]}, {"mount", m.mountPoint}, {"program", who}});
    };
    if (auto ours = memberMounts(disk, paths.mountinfo)) {
        for (const MemberMount& m : *ours) {
            if (m.writable) {
                return refused(m, "");
            }
        }
    } else {
        return refuse(disk.path, "cannot read " + paths.mountinfo.string(), codes::cannotReadFile,
                      {{"file", paths.mountinfo.string()}});
    }
    std::error_code ec;
    std::set<fs::path> seen{fs::read_symlink(paths.proc / "self/ns/mnt", ec)};
    for (const Process& p : processes(paths.proc)) {
        fs::path ns = fs::read_symlink(p.dir / "ns/mnt", ec);
        if (ec || !seen.insert(ns).second) {
            continue;
        }
        for (const MemberMount& m :
             memberMounts(disk, p.dir / "mountinfo").value_or(std::vector<MemberMount>{})) {
            if (m.writable) {
                return refused(m, " in another mount namespace (that of " + program(p) + ")",
                               program(p));
            }
        }
    }
    return {};
}

}  // namespace helper
