// A small maker of UDF images for the reader's tests and its fuzz seeds: it writes only the
// structures a case needs (the volume recognition sequence, an anchor, a main and a reserve
// descriptor sequence, a file set, file entries, folders of file identifiers, allocation extent
// descriptors), each tag with its checksum, nothing else.
//
// Layout, in 2048-byte sectors: 16-18 BEA01 NSR03 TEA01, 19-26 the main sequence, 27-34 the
// reserve one, 256 the anchor, the partition from sector 40 (its block 0) on; the image is at
// least 258 sectors long. Blocks below are the partition's.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace udfcraft {

inline constexpr std::uint32_t kSector = 2048;
inline constexpr std::uint32_t kPartitionStart = 40;
inline constexpr std::uint32_t kMainSequence = 19, kReserveSequence = 27;
inline constexpr std::uint32_t kAnchor = 256;
/// Partition blocks up to here lie before the anchor; a case uses only these.
inline constexpr std::uint32_t kLastBlock = kAnchor - kPartitionStart - 1;

/// A short allocation descriptor: `length` bytes of `type` (0 recorded, 1 allocated but not
/// recorded, 3 the continuation into an allocation extent descriptor) at `block`.
struct Ad {
    std::uint32_t length = 0;
    std::uint32_t block = 0;
    unsigned type = 0;
};

/// A folder's entry: its name (8-bit CS0) and the block of its file entry.
struct Fid {
    std::string name;
    std::uint32_t block = 0;
    bool directory = false;
};

class Image {
  public:
    /// An image with room for blocks 0..kLastBlock and `extraSectors` more after the anchor.
    explicit Image(std::uint32_t extraSectors = 1)
        : bytes_(static_cast<std::size_t>(kAnchor + 1 + extraSectors) * kSector, 0) {
        const char* marks[] = {"BEA01", "NSR03", "TEA01"};
        for (int i = 0; i < 3; ++i) {
            std::uint8_t* d = sector(16 + i);
            d[0] = 0;
            std::memcpy(d + 1, marks[i], 5);
            d[6] = 1;
        }
        std::uint8_t* a = sector(kAnchor);
        put32(a + 16, 8 * kSector);
        put32(a + 20, kMainSequence);
        put32(a + 24, 8 * kSector);
        put32(a + 28, kReserveSequence);
        tag(a, 2, kAnchor);
    }

    std::uint32_t sectors() const { return static_cast<std::uint32_t>(bytes_.size() / kSector); }
    std::uint32_t partitionLength() const { return sectors() - kPartitionStart; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

    std::uint8_t* sector(std::uint32_t s) { return bytes_.data() + std::size_t{s} * kSector; }
    std::uint8_t* block(std::uint32_t b) { return sector(kPartitionStart + b); }

    /// A descriptor sequence from `at`: a primary volume, the partitions (number, first sector,
    /// length), a logical volume of 2048-byte blocks named `name` whose maps name `maps` (partition
    /// numbers) and whose file set is at block `fileSet` of map 0, a terminator.
    void sequence(std::uint32_t at,
                  const std::vector<std::pair<std::uint16_t, std::uint32_t>>& parts,
                  const std::vector<std::uint16_t>& maps, const std::string& name = "CRAFTED",
                  std::uint32_t fileSet = 0) {
        std::uint32_t s = at;
        tag(sector(s), 1, s);
        ++s;
        for (auto [number, start] : parts) {
            std::uint8_t* pd = sector(s);
            put16(pd + 22, number);
            put32(pd + 188, start);
            put32(pd + 192, sectors() - start);
            tag(pd, 5, s++);
        }
        std::uint8_t* lv = sector(s);
        dstring(lv + 84, 128, name);
        put32(lv + 212, kSector);
        put32(lv + 248, kSector);
        put32(lv + 252, fileSet);
        put16(lv + 256, 0);
        put32(lv + 264, static_cast<std::uint32_t>(6 * maps.size()));
        put32(lv + 268, static_cast<std::uint32_t>(maps.size()));
        for (std::size_t m = 0; m < maps.size(); ++m) {
            std::uint8_t* map = lv + 440 + 6 * m;
            map[0] = 1;
            map[1] = 6;
            put16(map + 2, 1);
            put16(map + 4, maps[m]);
        }
        tag(lv, 6, s++);
        tag(sector(s), 8, s);
    }

    /// The usual volume: both sequences alike, one partition from kPartitionStart, the file set
    /// at block 0 naming the root folder's file entry at `rootBlock`.
    void volume(std::uint32_t rootBlock, const std::string& name = "CRAFTED") {
        sequence(kMainSequence, {{0, kPartitionStart}}, {0}, name);
        sequence(kReserveSequence, {{0, kPartitionStart}}, {0}, name);
        fileSet(0, rootBlock);
    }

    void fileSet(std::uint32_t at, std::uint32_t rootBlock) {
        std::uint8_t* fsd = block(at);
        put32(fsd + 400, kSector);
        put32(fsd + 404, rootBlock);
        put16(fsd + 408, 0);
        tag(fsd, 256, at);
    }

    /// A file entry at `at`: a folder or a file of `size` bytes held by `ads`.
    void fileEntry(std::uint32_t at, bool directory, std::uint64_t size,
                   const std::vector<Ad>& ads) {
        std::uint8_t* fe = block(at);
        put16(fe + 16 + 4, 4);  // ICB strategy 4
        fe[27] = directory ? 4 : 5;
        put16(fe + 34, 0);  // short allocation descriptors
        put64(fe + 56, size);
        put32(fe + 168, 0);
        put32(fe + 172, static_cast<std::uint32_t>(8 * ads.size()));
        writeAds(fe + 176, ads);
        tag(fe, 261, at);
    }

    /// A file entry at `at` whose data (`data`) is inside it.
    void embeddedFile(std::uint32_t at, const std::string& data) {
        std::uint8_t* fe = block(at);
        put16(fe + 16 + 4, 4);
        fe[27] = 5;
        put16(fe + 34, 3);
        put64(fe + 56, data.size());
        put32(fe + 172, static_cast<std::uint32_t>(data.size()));
        std::memcpy(fe + 176, data.data(), data.size());
        tag(fe, 261, at);
    }

    /// An allocation extent descriptor at `at` holding `ads`.
    void allocationExtent(std::uint32_t at, const std::vector<Ad>& ads) {
        std::uint8_t* aed = block(at);
        put32(aed + 20, static_cast<std::uint32_t>(8 * ads.size()));
        writeAds(aed + 24, ads);
        tag(aed, 258, at);
    }

    /// A folder's bytes: its parent's entry, then `entries`.
    static std::vector<std::uint8_t> folder(const std::vector<Fid>& entries,
                                            std::uint32_t parentBlock) {
        std::vector<std::uint8_t> out;
        fid(out, "", parentBlock, true, true);
        for (const Fid& f : entries) {
            fid(out, f.name, f.block, f.directory, false);
        }
        return out;
    }

    /// `data` from block `at` on; returns the number of blocks it takes.
    std::uint32_t write(std::uint32_t at, const std::vector<std::uint8_t>& data) {
        std::memcpy(block(at), data.data(), data.size());
        return static_cast<std::uint32_t>((data.size() + kSector - 1) / kSector);
    }

    /// A folder whose entries are `entries`, its file entry at `at` and its bytes from `at + 1`;
    /// returns the first block after it.
    std::uint32_t directory(std::uint32_t at, std::uint32_t parent,
                            const std::vector<Fid>& entries) {
        auto data = folder(entries, parent);
        std::uint32_t blocks = write(at + 1, data);
        fileEntry(at, true, data.size(), {{static_cast<std::uint32_t>(data.size()), at + 1}});
        return at + 1 + blocks;
    }

    /// The image in the fuzz target's form: the anchor's sector, then every sector from 16 up
    /// to the last one that is not all zeros (before the anchor).
    std::string fuzzInput() const {
        std::uint32_t last = 16;
        for (std::uint32_t s = 16; s < kAnchor; ++s) {
            const auto* d = bytes_.data() + std::size_t{s} * kSector;
            for (std::uint32_t i = 0; i < kSector; ++i) {
                if (d[i] != 0) {
                    last = s;
                    break;
                }
            }
        }
        std::string out(
            reinterpret_cast<const char*>(bytes_.data()) + std::size_t{kAnchor} * kSector, kSector);
        out.append(reinterpret_cast<const char*>(bytes_.data()) + std::size_t{16} * kSector,
                   std::size_t{last - 15} * kSector);
        return out;
    }

    static void put16(std::uint8_t* p, std::uint16_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void put32(std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<std::uint8_t>(v >> 8 * i);
        }
    }
    static void put64(std::uint8_t* p, std::uint64_t v) {
        put32(p, static_cast<std::uint32_t>(v));
        put32(p + 4, static_cast<std::uint32_t>(v >> 32));
    }

    /// A descriptor tag: identifier `id`, version 2, `location`, its checksum.
    static void tag(std::uint8_t* d, std::uint16_t id, std::uint32_t location) {
        put16(d, id);
        put16(d + 2, 2);
        put32(d + 12, location);
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) {
            if (i != 4) {
                sum += d[i];
            }
        }
        d[4] = static_cast<std::uint8_t>(sum);
    }

  private:
    static void writeAds(std::uint8_t* at, const std::vector<Ad>& ads) {
        for (const Ad& ad : ads) {
            put32(at, ad.length | static_cast<std::uint32_t>(ad.type) << 30);
            put32(at + 4, ad.block);
            at += 8;
        }
    }

    static void dstring(std::uint8_t* field, std::size_t size, const std::string& text) {
        field[0] = 8;
        std::memcpy(field + 1, text.data(), text.size());
        field[size - 1] = static_cast<std::uint8_t>(text.size() + 1);
    }

    static void fid(std::vector<std::uint8_t>& out, const std::string& name, std::uint32_t block,
                    bool directory, bool parent) {
        std::size_t nameLength = name.empty() ? 0 : name.size() + 1;
        std::size_t length = (38 + nameLength + 3) & ~std::size_t{3};
        std::vector<std::uint8_t> entry(length, 0);
        std::uint8_t* f = entry.data();
        put16(f + 16, 1);
        f[18] = static_cast<std::uint8_t>((directory ? 0x02 : 0) | (parent ? 0x08 : 0));
        f[19] = static_cast<std::uint8_t>(nameLength);
        put32(f + 20, kSector);
        put32(f + 24, block);
        if (nameLength != 0) {
            f[38] = 8;
            std::memcpy(f + 39, name.data(), name.size());
        }
        tag(f, 257, 0);
        out.insert(out.end(), entry.begin(), entry.end());
    }

    std::vector<std::uint8_t> bytes_;
};

/// A small Windows-like tree: bootmgr, sources/install.wim (its bytes in two extents),
/// efi/boot/bootx64.efi embedded.
inline Image windowsLike() {
    Image img;
    // 1 root, 2.. its folder; 4 sources, 6 efi, 8 efi/boot, then the files.
    img.volume(1);
    img.directory(1, 1, {{"bootmgr", 20}, {"sources", 4, true}, {"efi", 6, true}});
    img.directory(4, 1, {{"install.wim", 21}});
    img.directory(6, 1, {{"boot", 8, true}});
    img.directory(8, 6, {{"bootx64.efi", 22}});
    std::memcpy(img.block(30), "bootmgr bytes", 13);
    img.fileEntry(20, false, 13, {{13, 30}});
    std::memset(img.block(31), 'W', kSector);
    std::memset(img.block(33), 'I', 100);
    img.fileEntry(21, false, kSector + 100, {{kSector, 31}, {100, 33}});
    img.embeddedFile(22, "EFI boot");
    return img;
}

/// One file whose allocation extent descriptor continues into itself, so that it has as many
/// extents as its size asks for (a million: it ends after 4 000 rounds), named by `names`
/// entries of the root folder. With `zeros`, its extents are unrecorded ones that join up: one
/// extent, but descriptors without end.
inline Image selfExtendingFile(std::size_t names, bool zeros = false) {
    Image img;
    img.volume(1);
    std::vector<Fid> entries;
    for (std::size_t i = 0; i < names; ++i) {
        entries.push_back({std::string("f").append(std::to_string(i)), 3});
    }
    auto data = Image::folder(entries, 1);
    const std::uint32_t aed = 4, folderAt = 10;
    img.write(folderAt, data);
    img.fileEntry(1, true, data.size(), {{static_cast<std::uint32_t>(data.size()), folderAt}});
    // Recorded extents that never run on from each other (blocks 5 and 7 in turn), then the
    // continuation back into the same descriptor.
    std::vector<Ad> ads;
    for (int i = 0; i < 252; ++i) {
        ads.push_back({kSector, i % 2 ? 7u : 5u, zeros ? 1u : 0u});
    }
    ads.push_back({kSector, aed, 3});
    img.allocationExtent(aed, ads);
    const std::uint64_t size = zeros ? std::uint64_t{1} << 50 : (1 + 4000 * 252) * kSector;
    img.fileEntry(3, false, size, {{kSector, 5}, {kSector, aed, 3}});
    return img;
}

/// `depth` folders, each inside the one before and each `folderBytes` long: one block of
/// entries, then an unrecorded extent of zeros.
inline Image nestedLongFolders(std::uint32_t depth, std::uint32_t folderBytes) {
    Image img;
    img.volume(1);
    // Folder k: its file entry at 1 + 2k, its block of entries at 2 + 2k.
    for (std::uint32_t k = 0; k < depth; ++k) {
        std::uint32_t at = 1 + 2 * k;
        std::vector<Fid> entries;
        if (k + 1 < depth) {
            entries.push_back({std::string("d").append(std::to_string(k + 1)), at + 2, true});
        }
        img.write(at + 1, Image::folder(entries, k == 0 ? 1 : at - 2));
        img.fileEntry(at, true, folderBytes, {{kSector, at + 1}, {folderBytes - kSector, 0, 1}});
    }
    return img;
}

/// `depth` folders inside each other, each at the largest a folder may be (8 MiB): the same
/// block of eight long-named entries (all naming one small file, each 256 bytes, so the block is
/// full) over and over, then a last block naming the next folder. Its entries' paths, not its
/// folders, are what grows.
inline Image manyLongNames(std::uint32_t depth) {
    Image img;
    img.volume(1);
    const std::uint32_t names = 200, namesAgain = 201, file = 202;
    img.embeddedFile(file, "x");
    std::vector<Fid> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back({std::string(216, 'a') + std::to_string(i), file});
    }
    auto block = Image::folder(eight, 1);
    block.erase(block.begin(), block.begin() + 40);  // no parent entry: it is not the first block
    img.write(names, block);
    img.write(namesAgain, block);
    // Folder k: its file entry at `at`, its last block (naming folder k + 1) at `at + 1`, and
    // the allocation extent descriptors of its 4 096 blocks from `at + 2`.
    std::uint32_t at = 1;
    for (std::uint32_t k = 0; k < depth; ++k) {
        const std::uint32_t next = at + 20;
        std::vector<Fid> inside;
        if (k + 1 < depth) {
            inside.push_back({"d", next, true});
        }
        img.write(at + 1, Image::folder(inside, at));
        std::vector<Ad> ads;
        for (int i = 0; i < 4095; ++i) {
            ads.push_back({kSector, i % 2 ? names : namesAgain});
        }
        ads.push_back({kSector, at + 1});
        // 233 in the file entry, then 252 in each descriptor, each continuing into the next.
        std::vector<Ad> here(ads.begin(), ads.begin() + 233);
        std::uint32_t aed = at + 2;
        here.push_back({kSector, aed, 3});
        img.fileEntry(at, true, 4096 * kSector, here);
        for (std::size_t from = 233; from < ads.size(); from += 252, ++aed) {
            std::vector<Ad> part(
                ads.begin() + static_cast<std::ptrdiff_t>(from),
                ads.begin() + static_cast<std::ptrdiff_t>(std::min(ads.size(), from + 252)));
            if (from + 252 < ads.size()) {
                part.push_back({kSector, aed + 1, 3});
            }
            img.allocationExtent(aed, part);
        }
        at = next;
    }
    return img;
}

/// A main sequence that fails part-way (its logical volume maps a second partition that has no
/// descriptor) after naming a partition at the wrong place, and a good reserve sequence; the tree
/// is windowsLike()'s, in the partition from kPartitionStart.
inline Image failedMainSequence() {
    Image img = windowsLike();
    img.sequence(kMainSequence, {{0, kPartitionStart + 100}}, {0, 7});
    return img;
}

}  // namespace udfcraft
