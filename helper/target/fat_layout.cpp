/*
 * Lays out a FAT32 file system in memory from a list of files and folders. planFatTree() checks
 * the names and counts directory entries without knowing the partition; layOutFat() then applies a
 * geometry from readGeometry(), hands out clusters and builds the folders' bytes. Folders come
 * first from the root cluster, files follow, and each occupies one unbroken run. That lets
 * fatEntries() work out any piece of the FAT from the ends of the runs, and updateFsInfo() the
 * free count from the end of the last one.
 */
#include "helper/target/fat_layout.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/le.h"
#include "base/text.h"
#include "helper/stop.h"
#include "helper/target/disk.h"
#include "helper/target/fat_names.h"

namespace helper {
namespace {

using base::le16;
using base::le32;
using base::putLe16;
using base::putLe32;

// FAT32 entries use 28 bits, so the top four stay zero.
constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;
constexpr std::size_t kMaxDirEntries = 65536;
/// The folders are built in memory before they are written: a tree whose folders would take
/// more (a real installer's take a few MiB) is refused rather than exhausting memory.
constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{256} << 20;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kAttrVolume = 0x08;
// Read-only, hidden, system and volume label together, a mix no ordinary entry has; it marks the
// entry as part of a long name.
constexpr std::uint8_t kAttrLongName = 0x0F;

bool powerOfTwo(std::uint32_t v) {
    // v & (v - 1) clears the lowest set bit, so only a power of two becomes zero: 8 & 7 is 0, but
    // 12 & 11 is 8. Zero would pass that test and is excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

struct DosTime {
    std::uint16_t date, time;
};

DosTime dosTime(std::time_t when) {
    std::tm t{};
    // tm_year counts from 1900, so 80 to 207 means 1980 to 2107, which is what the 7-bit year of a
    // FAT date can hold.
    if (!::localtime_r(&when, &t) || t.tm_year < 80 || t.tm_year > 207) {
        return {static_cast<std::uint16_t>(1 << 5 | 1), 0};  // 1980-01-01
    }
    // The date packs year, month and day into 7, 4 and 5 bits; the time packs hours, minutes and
    // two-second steps into 5, 6 and 5. 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639, and
    // 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
    return {static_cast<std::uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday),
            static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2)};
}

/// Writes one 32-byte entry with `name` at `p`.
void putEntry(std::uint8_t* p, const ShortName& name, std::uint8_t attr, std::uint32_t cluster,
              std::uint32_t size, DosTime t) {
    std::memcpy(p, name.data(), 11);
    p[11] = attr;
    putLe16(p + 14, t.time);  // created
    putLe16(p + 16, t.date);
    putLe16(p + 18, t.date);  // accessed
    // The cluster number is split: its high half goes here and its low half at offset 26.
    putLe16(p + 20, cluster >> 16);
    putLe16(p + 22, t.time);  // written
    putLe16(p + 24, t.date);
    putLe16(p + 26, cluster & 0xFFFF);
    putLe32(p + 28, size);
}

/// Writes the long-name entries of `name` at `p` (last part first, as FAT orders them); returns
/// the bytes written.
std::size_t putLongName(std::uint8_t* p, const std::u16string& name, std::uint8_t checksum) {
    // Each entry holds 13 UTF-16 units, rounded up: 13 units take one entry, 14 take two.
    const std::size_t count = (name.size() + 12) / 13;
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t part = count - 1 - k;  // physical order: the last part comes first
        std::uint8_t* e = p + 32 * k;
        // Parts are numbered from 1, and 0x40 marks the last part, which is written first. A
        // 14-unit name thus starts with 0x42, followed by 0x01.
        e[0] = static_cast<std::uint8_t>((part + 1) | (k == 0 ? 0x40 : 0));
        e[11] = kAttrLongName;
        e[12] = 0;
        // The checksum of the short name ties these entries to the short entry that must follow
        // them directly.
        e[13] = checksum;
        putLe16(e + 26, 0);
        for (std::size_t j = 0; j < 13; ++j) {
            std::size_t at = part * 13 + j;
            // A name that ends inside an entry gets one zero unit and then 0xFFFF as padding. A
            // name that fills its last entry exactly gets neither.
            std::uint32_t unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
            putLe16(e + kOffsets[j], unit);
        }
    }
    return 32 * count;
}

std::size_t longNameEntries(const std::string& name) {
    // This must agree with the count in putLongName(): the folder's clusters are sized from this
    // number and filled by that function. Units are counted after conversion to UTF-16, not in
    // bytes of the name.
    return (toUtf16(name).size() + 12) / 13;
}

}  // namespace

std::uint64_t minimumFat32Blocks(std::uint32_t blockSize) {
    constexpr std::uint64_t kClusters = 65525, kReserved = 32;
    // The smallest FAT32 volume with one block per cluster: each FAT has four bytes per cluster
    // plus two reserved entries. With 512-byte blocks that is 262108 bytes, or 512 blocks per FAT,
    // and 65525 + 32 + 2 * 512 = 66581 blocks in all.
    const std::uint64_t fatBlocks = ((kClusters + 2) * 4 + blockSize - 1) / blockSize;
    return kClusters + kReserved + 2 * fatBlocks;
}

std::expected<FatGeometry, std::string> readGeometry(std::span<const std::uint8_t> boot) {
    if (boot.size() < 512 || boot[510] != 0x55 || boot[511] != 0xAA) {
        return std::unexpected("no boot sector");
    }
    const std::uint8_t* b = boot.data();
    FatGeometry g;
    g.bytesPerSector = le16(b + 11);
    g.sectorsPerCluster = b[13];
    g.reservedSectors = le16(b + 14);
    g.fatCount = b[16];
    g.totalSectors = le32(b + 32);
    g.fatSectors = le32(b + 36);
    g.rootCluster = le32(b + 44);
    g.fsInfoSector = le16(b + 48);
    g.backupBootSector = le16(b + 50);
    // Offsets 17 and 22 hold the root entry count and the 16-bit FAT size of older FAT types,
    // which are zero on FAT32. The root cluster has to be 2 because the layout starts its folders
    // there and has no way to step around a root placed elsewhere.
    if (!powerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096 ||
        !powerOfTwo(g.sectorsPerCluster) || g.clusterBytes() > 65536 || g.reservedSectors == 0 ||
        g.fatCount == 0 || g.fatCount > 2 || le16(b + 17) != 0 || le16(b + 22) != 0 ||
        g.fatSectors == 0 || g.rootCluster != 2 || g.fsInfoSector == 0 ||
        g.fsInfoSector >= g.reservedSectors) {
        return std::unexpected("not the FAT32 boot sector expected");
    }
    std::uint64_t dataStart = g.reservedSectors + std::uint64_t{g.fatCount} * g.fatSectors;
    // Checked before the subtraction below, which is unsigned and would wrap around.
    if (g.totalSectors <= dataStart) {
        return std::unexpected("no room for data");
    }
    std::uint64_t clusters = (g.totalSectors - dataStart) / g.sectorsPerCluster;
    std::uint64_t fatEntryCount = std::uint64_t{g.fatSectors} * g.bytesPerSector / 4;
    // Fewer than 65525 clusters would be read as FAT16. The FAT needs two entries more than there
    // are clusters, since numbering starts at 2. The upper bound keeps the highest cluster number,
    // count + 1, below the bad-cluster mark 0x0FFFFFF7.
    if (clusters < 65525 || clusters + 2 > fatEntryCount || clusters > 0x0FFFFFF5) {
        return std::unexpected("its cluster count does not fit FAT32");
    }
    g.clusterCount = static_cast<std::uint32_t>(clusters);
    return g;
}

namespace {

/// How many entries pass between two looks at the stop.
constexpr std::size_t kStopEvery = 4096;

}  // namespace

Result<FatTree> planFatTree(const std::vector<FatEntry>& entries, const std::string& device) {
    auto refuseImage = [](const std::string& path, const std::string& why) {
        return fail(ExitCode::badImage, path + ": " + why);
    };
    const std::string when =
        "while planning the image's files" + (device.empty() ? "" : " for " + device);
    FatTree tree;
    tree.folders.emplace_back();
    tree.folderPaths.emplace_back();
    auto& folders = tree.folders;
    // Maps a folder's path to its index in `folders`; the root is the empty path at index 0.
    // `namesIn` and `folderPaths` grow in step with `folders`, so one index serves all of them.
    std::unordered_map<std::string_view, std::size_t> folderOf{{"", 0}};
    std::vector<std::unordered_set<std::string>> namesIn(1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % kStopEvery == 0) {
            if (int sig = stopSignal()) {
                return stopped(sig, when);
            }
        }
        const FatEntry& e = entries[i];
        if (auto problem = fatPathProblem(e.path)) {
            return refuseImage(e.path, *problem);
        }
        const std::string_view path = e.path;
        auto slash = path.rfind('/');
        std::string_view parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
        std::string_view name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto parent = folderOf.find(parentPath);
        // A parent has to come before its contents in the list, because folders are registered
        // only as they are met.
        if (parent == folderOf.end()) {
            return refuseImage(e.path, "its folder is not listed before it");
        }
        // Kept as an index, not a reference: adding a folder below can move the vector's elements.
        const std::size_t p = parent->second;
        if (!namesIn[p].insert(foldCase(name)).second) {
            return refuseImage(e.path,
                               "another name in its folder differs from it only in case, which "
                               "FAT cannot tell apart");
        }
        // `index` points into `folders` for a directory and into `files` otherwise.
        FatTree::Child child{std::string(name), e.directory, 0, {}, false};
        if (e.directory) {
            child.index = folders.size();
            folders.push_back({p, {}, 0});
            tree.folderPaths.push_back(e.path);
            namesIn.emplace_back();
            // The key views entries[i].path, which outlives the map.
            folderOf.emplace(path, child.index);
        } else {
            // The size field of a directory entry has 32 bits, so the largest file is one byte
            // short of 4 GiB.
            if (e.size > 0xFFFFFFFFu) {
                return refuseImage(e.path, "it is larger than a FAT32 file can be (4 GiB)");
            }
            child.index = tree.files.size();
            tree.files.push_back({e.path, e.size, 0});
            tree.fileBytes += e.size;
        }
        folders[p].children.push_back(std::move(child));
    }

    // Short names (those that are short names as they stand first), then each folder's count.
    std::size_t done = 0;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        ShortNames names;
        // Names that need no long form claim their short names in a pass of their own, so that a
        // generated one cannot take a name that stands later in the list.
        for (FatTree::Child& c : folders[f].children) {
            if (auto exact = exactShortName(c.name)) {
                names.reserve(*exact);
                c.shortName = *exact;
            } else {
                c.longName = true;
            }
        }
        std::size_t count = f == 0 ? 1 : 2;  // the label, or "." and ".."
        for (FatTree::Child& c : folders[f].children) {
            if (++done % kStopEvery == 0) {
                if (int sig = stopSignal()) {
                    return stopped(sig, when);
                }
            }
            if (c.longName) {
                auto assigned = names.assign(c.name);
                if (!assigned) {
                    return refuseImage(c.name, "no short name is left for it");
                }
                c.shortName = *assigned;
                // A long name costs its own entries on top of the short one: 20 ASCII characters
                // take two, so that child counts three.
                count += longNameEntries(c.name);
            }
            ++count;
        }
        if (count > kMaxDirEntries) {
            return refuseImage(f == 0 ? std::string("the root folder") : tree.folderPaths[f],
                               "a FAT folder holds at most 65 536 entries");
        }
        folders[f].entries = count;
    }
    return tree;
}

Result<> checkFatTree(const std::vector<FatEntry>& entries) {
    // Runs the same planning for its errors alone and drops the tree. The empty device name keeps
    // a drive out of the stop message.
    auto tree = planFatTree(entries, {});
    if (!tree) {
        return std::unexpected(tree.error());
    }
    return {};
}

Result<FatPlan> planFat(const FatGeometry& g, const std::vector<FatEntry>& entries,
                        const std::string& label, std::time_t when, const std::string& device) {
    auto tree = planFatTree(entries, device);
    if (!tree) {
        return std::unexpected(tree.error());
    }
    return layOutFat(g, *tree, label, when, device);
}

Result<FatPlan> layOutFat(const FatGeometry& g, const FatTree& tree, const std::string& label,
                          std::time_t when, const std::string& device) {
    FatPlan plan;
    plan.geometry = g;
    plan.files = tree.files;
    plan.fileBytes = tree.fileBytes;
    const auto& folders = tree.folders;
    const std::uint32_t cb = g.clusterBytes();
    // Clusters: folders from the root cluster on, then the files in order.
    std::vector<std::uint32_t> first(folders.size()), clusters(folders.size());
    // Counted in 64 bits so that a total beyond what FAT32 can number is still compared correctly
    // with the limits below.
    std::uint64_t next = g.rootCluster;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        // With 4096-byte clusters, 128 entries of 32 bytes fill one cluster and 129 need two. Even
        // an empty folder gets one.
        clusters[f] = std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>((folders[f].entries * 32 + cb - 1) / cb));
        // The clamp only keeps the cast in range: a tree that reaches it is far over the folder
        // limit checked next, so the clamped number is never used.
        first[f] = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, UINT32_MAX));
        next += clusters[f];
    }
    // This has to precede the cast of `next` and the allocation of `directories`, both of which
    // rely on the bound.
    if ((next - g.rootCluster) * cb > kMaxDirectoryBytes) {
        return fail(ExitCode::badImage, "its folders would take more than " +
                                            std::to_string(kMaxDirectoryBytes >> 20) +
                                            " MiB on FAT32");
    }
    plan.firstFileCluster = static_cast<std::uint32_t>(next);
    // One past the highest valid cluster number, because clusters run from 2 to clusterCount + 1.
    // `next` may equal it when the volume is exactly full.
    const std::uint64_t limit = std::uint64_t{g.clusterCount} + 2;
    for (auto& file : plan.files) {
        // An empty file owns no cluster and keeps cluster 0 in its directory entry.
        if (file.size == 0) {
            continue;
        }
        file.cluster = static_cast<std::uint32_t>(std::min(next, limit));
        next += (file.size + cb - 1) / cb;
        if (next > limit) {
            break;
        }
    }
    if (next > limit) {
        return refuse(device,
                      "its FAT32 partition (" + base::sizeText(std::uint64_t{g.clusterCount} * cb) +
                          ") is too small for the image's files (" +
                          base::sizeText(plan.fileBytes) + ")",
                      codes::fatTooSmall,
                      {{"part_bytes", std::to_string(std::uint64_t{g.clusterCount} * cb)},
                       {"files_bytes", std::to_string(plan.fileBytes)}});
    }
    plan.endCluster = static_cast<std::uint32_t>(next);
    // The ends are collected in the order the clusters were given out, folders before files, so
    // the list is ascending, as the binary search in fatEntries() requires.
    for (std::size_t f = 0; f < folders.size(); ++f) {
        plan.chainEnds.push_back(first[f] + clusters[f] - 1);
    }
    for (const auto& file : plan.files) {
        if (file.size > 0) {
            // A file of 10000 bytes at cluster 50 with 4096-byte clusters takes three, so its
            // chain ends at 52.
            plan.chainEnds.push_back(file.cluster +
                                     static_cast<std::uint32_t>((file.size + cb - 1) / cb) - 1);
        }
    }

    // The folders' bytes.
    const std::string stopWhen = "while planning the image's files for " + device;
    std::size_t written = 0;
    const DosTime t = dosTime(when);
    // The zeros matter: an entry whose first byte is 0 ends a folder, so whatever is not filled
    // below reads as its end.
    plan.directories.assign(std::uint64_t{plan.firstFileCluster - g.rootCluster} * cb, 0);
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const FatTree::Folder& folder = folders[f];
        std::uint8_t* p = plan.directories.data() + std::uint64_t{first[f] - g.rootCluster} * cb;
        if (f == 0) {
            ShortName volume;
            volume.fill(' ');
            // A label is cut to 11 bytes or padded with spaces; the field has no terminator.
            std::copy_n(label.begin(), std::min<std::size_t>(label.size(), 11), volume.begin());
            putEntry(p, volume, kAttrVolume, 0, 0, t);
            p += 32;
        } else {
            ShortName dot, dotdot;
            dot.fill(' ');
            dotdot.fill(' ');
            dot[0] = '.';
            dotdot[0] = dotdot[1] = '.';
            putEntry(p, dot, kAttrDirectory, first[f], 0, t);
            // FAT wants 0 here when the parent is the root, although the root really starts at
            // cluster 2.
            std::uint32_t up = folder.parent == 0 ? 0 : first[folder.parent];
            putEntry(p + 32, dotdot, kAttrDirectory, up, 0, t);
            p += 64;
        }
        for (const FatTree::Child& c : folder.children) {
            if (++written % kStopEvery == 0) {
                if (int sig = stopSignal()) {
                    return stopped(sig, stopWhen);
                }
            }
            if (c.longName) {
                p += putLongName(p, toUtf16(c.name), shortNameChecksum(c.shortName));
            }
            if (c.directory) {
                // Directories record size 0; their length follows from the cluster chain.
                putEntry(p, c.shortName, kAttrDirectory, first[c.index], 0, t);
            } else {
                const auto& file = plan.files[c.index];
                // The cast loses nothing, since planFatTree() refuses larger files.
                putEntry(p, c.shortName, kAttrArchive, file.cluster,
                         static_cast<std::uint32_t>(file.size), t);
            }
            p += 32;
        }
    }
    return plan;
}

void fatEntries(const FatPlan& plan, std::uint32_t first, std::span<std::uint8_t> out) {
    const auto& ends = plan.chainEnds;
    // `first` is the number of the entry that lands at the start of `out`, so the table can be
    // produced in pieces: for the fourth 512-byte sector it is 3 * 128 = 384. Bytes after the last
    // whole entry are left untouched.
    for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::uint32_t k = first + static_cast<std::uint32_t>(i / 4);
        std::uint32_t v = 0;
        // Entries 0 and 1 belong to no cluster and hold reserved values. Those from endCluster on
        // stay 0, which means free.
        if (k == 0) {
            v = 0x0FFFFFF8;
        } else if (k == 1) {
            v = kEndOfChain;
        } else if (k >= plan.geometry.rootCluster && k < plan.endCluster) {
            // Runs are unbroken, so a cluster that ends no chain simply points to the next one.
            v = std::binary_search(ends.begin(), ends.end(), k) ? kEndOfChain : k + 1;
        }
        putLe32(out.data() + i, v);
    }
}

std::uint64_t usedFatBytes(const FatPlan& plan) {
    const std::uint64_t s = plan.geometry.bytesPerSector;
    // Rounded up to whole sectors: endCluster 200 needs 800 bytes, which makes 1024 with 512-byte
    // sectors. Entries beyond that are all zero.
    return (std::uint64_t{plan.endCluster} * 4 + s - 1) / s * s;
}

void updateFsInfo(const FatPlan& plan, std::span<std::uint8_t> sector) {
    const auto& g = plan.geometry;
    // With 70000 clusters and endCluster 202, 200 are used, 69800 are free and the search hint is
    // 202. Only these two fields change, so `sector` must already hold a valid FSInfo sector.
    std::uint32_t used = plan.endCluster - g.rootCluster;
    putLe32(sector.data() + 488, g.clusterCount - used);
    // On a full volume endCluster is clusterCount + 2, which is no cluster; 0xFFFFFFFF then says
    // that no hint is known.
    putLe32(sector.data() + 492,
            plan.endCluster <= g.clusterCount + 1 ? plan.endCluster : 0xFFFFFFFF);
}

}  // namespace helper
