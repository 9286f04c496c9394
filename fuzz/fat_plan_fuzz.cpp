// The FAT planner over a tree made of the input: two bytes choose the file system's size and
// cluster size, then each line is an entry, "/path" a folder and "Xpath" a file of X × 4 093
// bytes. Through the planner's public entry points (checkFatTree, planFat), as the helper's job
// calls them, and the FAT that a plan gives.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "helper/target/fat_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return -1;
    }
    helper::FatGeometry g;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = 1u << (data[0] % 4);
    g.reservedSectors = 32;
    g.fatCount = 2;
    g.clusterCount = 65525 + data[1] * 1021u;
    g.fatSectors = ((g.clusterCount + 2) * 4 + 511) / 512;
    g.totalSectors = g.reservedSectors + 2 * g.fatSectors + g.clusterCount * g.sectorsPerCluster;
    g.rootCluster = 2;
    g.fsInfoSector = 1;
    g.backupBootSector = 6;

    std::vector<helper::FatEntry> entries;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    while (!text.empty() && entries.size() < 4096) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == text.npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        const bool directory = line[0] == '/';
        entries.push_back(
            {std::string(line.substr(1)), directory,
             directory ? 0 : static_cast<std::uint8_t>(line[0]) * std::uint64_t{4093}});
    }
    if (!helper::checkFatTree(entries)) {
        return 0;
    }
    auto plan = helper::planFat(g, entries, "FUZZ", 0, "/dev/fuzz");
    if (!plan) {
        return 0;
    }
    if (plan->endCluster > g.clusterCount + 2 || plan->directories.size() % g.clusterBytes() != 0) {
        __builtin_trap();
    }
    std::uint64_t files = 0;
    for (const auto& f : plan->files) {
        const std::uint64_t clusters = (f.size + g.clusterBytes() - 1) / g.clusterBytes();
        if (f.size != 0 &&
            (f.cluster < plan->firstFileCluster || f.cluster + clusters > plan->endCluster)) {
            __builtin_trap();
        }
        files += f.size;
    }
    if (files != plan->fileBytes) {
        __builtin_trap();
    }
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(helper::usedFatBytes(*plan)));
    helper::fatEntries(*plan, 0, fat);
    return 0;
}
