// A FAT32 file system filled in one go: the geometry mkfs.fat chose, read from its boot sector,
// and the plan that puts a whole tree on it with every folder and every file in one contiguous
// run of clusters (folders first, then the files in the order their bytes arrive), so that the
// data is written as one sequential stream and the FAT once at the end.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "helper/failure.h"
#include "helper/target/fat_names.h"

namespace helper {

/// What the boot sector of a FAT32 file system says of its layout.
struct FatGeometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t fatSectors = 0;  ///< per FAT
    std::uint32_t totalSectors = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t fsInfoSector = 0;
    std::uint32_t backupBootSector = 0;
    std::uint32_t clusterCount = 0;  ///< data clusters: 2 .. clusterCount + 1

    std::uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    /// Byte offset of FAT copy `n` from the file system's start.
    std::uint64_t fatOffset(std::uint32_t n) const {
        return (std::uint64_t{reservedSectors} + std::uint64_t{n} * fatSectors) * bytesPerSector;
    }
    /// Byte offset of `cluster` (2 or more) from the file system's start.
    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return (std::uint64_t{reservedSectors} + std::uint64_t{fatCount} * fatSectors +
                std::uint64_t{cluster - 2} * sectorsPerCluster) *
               bytesPerSector;
    }
};

/// The fewest blocks of `blockSize` bytes a FAT32 file system can have: 65 525 clusters of one
/// block each, the reserved sectors and two FATs. Fewer clusters would make it FAT16 to every
/// reader.
std::uint64_t minimumFat32Blocks(std::uint32_t blockSize);

/// The geometry in a FAT32 boot sector (at least 512 bytes), checked for sense: sector size a
/// power of two from 512 to 4096, clusters a power of two of at most 64 KiB, the FATs large
/// enough for the clusters, the root folder at cluster 2.
std::expected<FatGeometry, std::string> readGeometry(std::span<const std::uint8_t> bootSector);

/// A folder or a file to put on the file system (paths '/'-separated; every folder listed
/// before what it holds).
struct FatEntry {
    std::string path;
    bool directory = false;
    std::uint64_t size = 0;
};

/// Where everything goes.
struct FatPlan {
    FatGeometry geometry;
    /// The folders' clusters, root first, from the root cluster on: written as they are.
    std::vector<std::uint8_t> directories;
    struct File {
        std::string path;
        std::uint64_t size = 0;
        std::uint32_t cluster = 0;  ///< first cluster; 0 for an empty file
    };
    std::vector<File> files;  ///< in the order given, which is the order their bytes arrive
    std::uint32_t firstFileCluster = 0;
    std::uint32_t endCluster = 0;          ///< one past the last cluster used
    std::uint64_t fileBytes = 0;           ///< the files' sizes summed
    std::vector<std::uint32_t> chainEnds;  ///< the last cluster of every folder and file, rising

    /// Byte range of the files' clusters from the file system's start.
    std::uint64_t filesOffset() const { return geometry.clusterOffset(firstFileCluster); }
};

/// A tree's names, planned once for a file system of any size: every folder with the names it
/// holds, the short name each got and its count of directory entries (long-name ones
/// included), and the files in the order given.
struct FatTree {
    struct Child {
        std::string name;
        bool directory = false;
        std::size_t index = 0;  ///< into folders or files
        ShortName shortName{};
        bool longName = false;
    };
    struct Folder {
        std::size_t parent = 0;
        std::vector<Child> children;
        std::size_t entries = 0;  ///< directory entries: the label or "." and "..", and names
    };
    std::vector<Folder> folders;           ///< the root first
    std::vector<std::string> folderPaths;  ///< of each folder ("" for the root)
    std::vector<FatPlan::File> files;      ///< clusters not yet given
    std::uint64_t fileBytes = 0;           ///< the files' sizes summed
};

/// Plans the names of `entries`: refuses (ExitCode::badImage) a path FAT cannot hold
/// (fatPathProblem), a file over 4 GiB − 1, two names that differ only in case (foldCase), a
/// folder of more than 65 536 entries or a file whose folder is not listed before it. Linear in
/// the entries; a stop (stop.h) is honoured while it runs, as stopped "while planning the
/// image's files for `device`".
Result<FatTree> planFatTree(const std::vector<FatEntry>& entries, const std::string& device);

/// The checks of planFatTree alone (the names of a tree that is not final yet).
Result<> checkFatTree(const std::vector<FatEntry>& entries);

/// Lays the planned `tree` onto `geometry`, with the volume label `label` in the root folder and
/// every entry dated `when` (local time): refuses (ExitCode::refusedTarget, naming `device`) a
/// tree larger than the file system, and (ExitCode::badImage) one whose folders would take more
/// than 256 MiB. Nothing is written; a stop is honoured as in planFatTree.
Result<FatPlan> layOutFat(const FatGeometry& geometry, const FatTree& tree,
                          const std::string& label, std::time_t when, const std::string& device);

/// planFatTree, then layOutFat.
Result<FatPlan> planFat(const FatGeometry& geometry, const std::vector<FatEntry>& entries,
                        const std::string& label, std::time_t when, const std::string& device);

/// FAT entries [`first`, `first` + out.size() / 4) of the plan, little endian: the media and
/// end marks in entries 0 and 1, a chain for every folder and file (each one run of clusters),
/// free clusters after the last one used.
void fatEntries(const FatPlan& plan, std::uint32_t first, std::span<std::uint8_t> out);

/// Bytes of the FAT that the plan's clusters cover, rounded up to whole sectors.
std::uint64_t usedFatBytes(const FatPlan& plan);

/// The FSInfo sector `sector` (as mkfs.fat wrote it) with the free cluster count and the next
/// free cluster of the plan.
void updateFsInfo(const FatPlan& plan, std::span<std::uint8_t> sector);

}  // namespace helper
