/*
 * Reads a UDF image through a file descriptor and returns its volume name and its whole folder
 * tree, each file as extents of image bytes or as embedded data. Reader goes from the anchor to a
 * volume descriptor sequence, from there to the file set and the root folder, and then down the
 * tree. The volume descriptors must come first, because they fill the partition table that
 * byteOffset() needs to turn a block address into an image offset. Errors travel up as text,
 * gaining context, and shared counters stop an image that asks for too much.
 */
#include "base/udf.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "base/le.h"
#include "base/text.h"

namespace base::udf {
namespace {

using Bytes = std::vector<std::uint8_t>;
template <typename T>
using Expected = std::expected<T, std::string>;

// Descriptor tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum : std::uint16_t {
    kPrimaryVolume = 1,
    kAnchor = 2,
    kPartition = 5,
    kLogicalVolume = 6,
    kTerminating = 8,
    kFileSet = 256,
    kFileIdentifier = 257,
    kAllocationExtent = 258,
    kFileEntry = 261,
    kExtendedFileEntry = 266,
};

constexpr std::uint64_t kAnchorSector = 256;
constexpr std::size_t kMaxVolumeDescriptors = 256;

using base::le16;
using base::le32;
using base::le64;

std::unexpected<std::string> bad(std::string why) {
    return std::unexpected(std::move(why));
}

/// A fixed-size dstring: its last byte is the length used, compression id included.
std::string decodeDstring(const std::uint8_t* field, std::size_t size) {
    // In a 32-byte field the count may run from 1 to 31, since byte 31 is the count itself. A
    // count out of range or text that cannot be decoded yields an empty name and not an error, so
    // a damaged label does not make the volume unreadable.
    std::size_t used = field[size - 1];
    if (used == 0 || used > size - 1) {
        return {};
    }
    auto text = decodeCs0(field, used);
    if (!text) {
        return {};
    }
    while (!text->empty() && (text->back() == '\0' || text->back() == ' ')) {
        text->pop_back();
    }
    return *text;
}

/// A location in the logical volume: a block of the partition at `ref` in the partition maps.
struct BlockAddress {
    std::uint32_t block = 0;
    std::uint16_t ref = 0;
    bool operator<(const BlockAddress& o) const {
        return std::pair(ref, block) < std::pair(o.ref, o.block);
    }
};

/// A file entry, read: what it is and where its bytes are.
struct Node {
    bool directory = false;
    std::uint64_t size = 0;
    // A node has its bytes either here or in `embedded`, never in both; a hole is an extent with
    // `zeros` set and no meaningful offset.
    std::vector<Extent> extents;
    std::string embedded;
};

class Reader {
  public:
    Reader(int fd, std::uint64_t imageSize, const Limits& limits)
        : fd_(fd), imageSize_(imageSize), limits_(limits) {}

    Expected<Volume> read() {
        if (auto r = readVolumeDescriptors(); !r) {
            return std::unexpected(r.error());
        }
        auto fileSet = readTagged(fileSetAddress_, kFileSet);
        if (!fileSet) {
            return std::unexpected("the file set descriptor: " + fileSet.error());
        }
        BlockAddress root{le32(&(*fileSet)[404]), le16(&(*fileSet)[408])};
        auto node = readNode(root);
        if (!node) {
            return std::unexpected("the root folder: " + node.error());
        }
        if (!node->directory) {
            return bad("the root is not a folder");
        }
        // The root is entered by hand because addEntry(), which records the other folders, is not
        // called for it. Without this a folder pointing back to the root would be walked once more
        // before the loop is noticed.
        visited_.insert(root);
        if (auto r = walk(*node, "", 1); !r) {
            // Over the budget, the image is refused as a whole, whichever entry went past it.
            return std::unexpected(overBudget_.empty() ? r.error() : overBudget_);
        }
        return std::move(volume_);
    }

  private:
    // Keeps the message in overBudget_ as well, because children() and addEntry() put a path in
    // front of errors they pass on, and isOverBudget() looks for kOverBudget at the very start.
    std::unexpected<std::string> overBudget(const std::string& what) {
        overBudget_ = std::string(kOverBudget) + ": " + what;
        return bad(overBudget_);
    }

    /// Counts `bytes` more of the tree's memory (or of the folders read) against the budget.
    Expected<void> charge(std::uint64_t bytes) {
        // Subtracts on the side of the limit, so a huge `bytes` cannot wrap the sum; treeBytes_
        // never passes the limit, so the difference cannot wrap either. Nothing is given back when
        // a folder's bytes are freed: the budget counts the total read, not the peak.
        if (bytes > limits_.maxTreeBytes - treeBytes_) {
            return overBudget("it needs more than " + std::to_string(limits_.maxTreeBytes >> 20) +
                              " MiB to read");
        }
        treeBytes_ += bytes;
        return {};
    }

    Expected<Bytes> readBytes(std::uint64_t offset, std::size_t length) {
        // The length is compared with what is left after `offset`, which avoids an overflowing
        // sum. The check comes before the buffer is allocated, so a length from the image cannot
        // ask for more memory than the image has bytes.
        if (offset > imageSize_ || length > imageSize_ - offset) {
            return bad("it ends before byte " + std::to_string(offset + length));
        }
        Bytes buf(length);
        std::size_t done = 0;
        while (done < length) {
            ssize_t n =
                ::pread(fd_, buf.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return bad("reading byte " + std::to_string(offset + done) +
                           " failed: " + errnoText(errno));
            }
            if (n == 0) {
                // The file is shorter than the imageSize_ the caller gave; without this the loop
                // would not end.
                return bad("it ends before byte " + std::to_string(offset + length));
            }
            done += static_cast<std::size_t>(n);
        }
        return buf;
    }

    /// A descriptor's tag: identifier `id`, a good checksum, and the location it was read from.
    static Expected<void> checkTag(const std::uint8_t* d, std::uint16_t id,
                                   std::uint32_t location) {
        unsigned sum = 0;
        // Byte 4 is the checksum itself and is left out of the sum of the other 15, taken modulo
        // 256.
        for (int i = 0; i < 16; ++i) {
            if (i != 4) {
                sum += d[i];
            }
        }
        if ((sum & 0xFF) != d[4]) {
            return bad("a descriptor's checksum is wrong at block " + std::to_string(location));
        }
        if (le16(d) != id) {
            return bad("block " + std::to_string(location) + " holds descriptor " +
                       std::to_string(le16(d)) + ", not " + std::to_string(id));
        }
        // Catches a stale or misplaced descriptor: a copy of block 40 found at block 50 has a good
        // checksum but still says 40.
        if (le32(d + 12) != location) {
            return bad("the descriptor at block " + std::to_string(location) +
                       " says it is at block " + std::to_string(le32(d + 12)));
        }
        return {};
    }

    Expected<Bytes> readSector(std::uint64_t sector) {
        if (sector > imageSize_ / kSectorSize) {
            return bad("sector " + std::to_string(sector) + " is past its end");
        }
        return readBytes(sector * kSectorSize, kSectorSize);
    }

    // Maps a block of a partition to its byte in the image, checking that `length` bytes fit in
    // both the partition and the image. In a partition that starts at sector 257, block 3 is at
    // (257 + 3) * 2048 = 532480. The fields come from 32-bit values, so the 64-bit product cannot
    // overflow.
    Expected<std::uint64_t> byteOffset(BlockAddress a, std::uint64_t length) {
        if (a.ref >= partitions_.size()) {
            return bad("a location names partition map " + std::to_string(a.ref) +
                       ", which does not exist");
        }
        const auto& p = partitions_[a.ref];
        std::uint64_t blocks = (length + kSectorSize - 1) / kSectorSize;
        if (a.block >= p.length || blocks > p.length - a.block) {
            return bad("block " + std::to_string(a.block) + " lies outside its partition");
        }
        std::uint64_t offset = (p.start + a.block) * kSectorSize;
        if (offset > imageSize_ || length > imageSize_ - offset) {
            return bad("data at byte " + std::to_string(offset) + " lies past the image's end");
        }
        return offset;
    }

    /// One logical block holding descriptor `id`.
    Expected<Bytes> readTagged(BlockAddress a, std::uint16_t id) {
        auto offset = byteOffset(a, kSectorSize);
        if (!offset) {
            return std::unexpected(offset.error());
        }
        auto block = readBytes(*offset, kSectorSize);
        if (!block) {
            return block;
        }
        if (auto t = checkTag(block->data(), id, a.block); !t) {
            return std::unexpected(t.error());
        }
        return block;
    }

    Expected<void> readVolumeDescriptors() {
        auto anchor = findAnchor();
        if (!anchor) {
            return std::unexpected(anchor.error());
        }
        // The main sequence, then the reserve one if the main lacks what is needed.
        std::string why;
        // The anchor holds a length in bytes and a start sector for each sequence, at byte 16 and
        // at byte 24; 32768 bytes are 16 sectors.
        for (std::size_t at : {16u, 24u}) {
            std::uint32_t length = le32(&(*anchor)[at]);
            std::uint32_t location = le32(&(*anchor)[at + 4]);
            auto r = readSequence(location, length / kSectorSize);
            if (r) {
                return {};
            }
            if (why.empty()) {
                why = r.error();
            }
        }
        return bad(why);
    }

    Expected<Bytes> findAnchor() {
        std::uint64_t last = imageSize_ / kSectorSize;
        std::vector<std::uint64_t> places{kAnchorSector};
        // The anchor may also stand in the last sector or 256 sectors before it: with 1000 sectors
        // these are 999 and 743. A smaller image is tried at sector 256 alone, which keeps the
        // subtraction from wrapping.
        if (last > kAnchorSector + 1) {
            places.push_back(last - 1);
            places.push_back(last - 1 - kAnchorSector);
        }
        for (std::uint64_t sector : places) {
            auto d = readSector(sector);
            if (d && checkTag(d->data(), kAnchor, static_cast<std::uint32_t>(sector))) {
                return d;
            }
        }
        return bad("it has no anchor volume descriptor pointer");
    }

    Expected<void> readSequence(std::uint64_t start, std::uint64_t count) {
        struct PartitionDescriptor {
            std::uint16_t number;
            std::uint64_t start, length;
        };
        std::vector<PartitionDescriptor> found;
        std::optional<Bytes> logical;
        std::string primaryName;
        count = std::min<std::uint64_t>(count, kMaxVolumeDescriptors);
        for (std::uint64_t i = 0; i < count; ++i) {
            auto d = readSector(start + i);
            if (!d) {
                return std::unexpected(d.error());
            }
            std::uint16_t id = le16(d->data());
            // The tag is checked against its own identifier, since a sequence may hold descriptors
            // in varying order: this tests the checksum and the location, and kinds not handled
            // below are skipped.
            if (auto t = checkTag(d->data(), id, static_cast<std::uint32_t>(start + i)); !t) {
                return std::unexpected(t.error());
            }
            if (id == kTerminating) {
                break;
            }
            // The first primary and the first logical volume descriptor win. Partition descriptors
            // are collected, because the logical volume descriptor may come before the partitions
            // that its maps name by number.
            if (id == kPrimaryVolume && primaryName.empty()) {
                primaryName = decodeDstring(&(*d)[24], 32);
            } else if (id == kPartition) {
                found.push_back({le16(&(*d)[22]), le32(&(*d)[188]), le32(&(*d)[192])});
            } else if (id == kLogicalVolume && !logical) {
                logical = std::move(*d);
            }
        }
        if (!logical) {
            return bad("it has no logical volume descriptor");
        }
        const std::uint8_t* lv = logical->data();
        if (le32(lv + 212) != kSectorSize) {
            return bad("its logical blocks are " + std::to_string(le32(lv + 212)) +
                       " bytes, not 2048");
        }
        std::string name = decodeDstring(lv + 84, 128);
        if (name.empty()) {
            name = primaryName;
        }
        const BlockAddress fileSet{le32(lv + 252), le16(lv + 256)};
        std::vector<Partition> partitions;
        std::uint32_t mapBytes = le32(lv + 264);
        std::uint32_t maps = le32(lv + 268);
        // The maps start at byte 440 of a 2048-byte descriptor, which leaves them 1608 bytes. With
        // this bound and the checks in the loop, a false map count cannot lead past the buffer.
        if (mapBytes > kSectorSize - 440) {
            return bad("its partition maps do not fit their descriptor");
        }
        std::size_t at = 440;
        for (std::uint32_t m = 0; m < maps; ++m) {
            if (at + 2 > 440 + mapBytes) {
                return bad("its partition maps do not fit their descriptor");
            }
            std::uint8_t type = lv[at];
            std::uint8_t length = lv[at + 1];
            if (type != 1 || length != 6 || at + 6 > 440 + mapBytes) {
                return bad("it uses a partition map of type " + std::to_string(type) +
                           " (virtual, sparable or metadata partitions are not supported)");
            }
            std::uint16_t number = le16(lv + at + 4);
            auto p = std::find_if(found.begin(), found.end(),
                                  [&](const auto& pd) { return pd.number == number; });
            if (p == found.end()) {
                return bad("partition " + std::to_string(number) + " has no descriptor");
            }
            // The position in this list is the partition reference that block addresses carry, so
            // maps must be added in their order and none may be skipped.
            partitions.push_back({p->start, p->length});
            at += length;
        }
        if (partitions.empty()) {
            return bad("it has no partition");
        }
        // Only a whole sequence counts: a main one that failed part-way leaves nothing behind
        // for the reserve one to add to.
        partitions_ = std::move(partitions);
        volume_.name = std::move(name);
        fileSetAddress_ = fileSet;
        return {};
    }

    /// The allocation descriptors of `area` (`length` bytes), in the format `adType`, appended
    /// to `node`; follows continuations into allocation extent descriptors.
    Expected<void> readAllocation(Node& node, const std::uint8_t* area, std::size_t length,
                                  int adType, BlockAddress icb) {
        std::uint64_t have = 0;
        Bytes next;
        for (;;) {
            // Short, long and extended descriptors take 8, 16 and 20 bytes. They differ in where
            // the block number stands, and the short one names no partition, so it takes that of
            // `icb`.
            const std::size_t adSize = adType == 0 ? 8 : adType == 1 ? 16 : 20;
            std::optional<BlockAddress> continuation;
            for (std::size_t at = 0; at + adSize <= length && have < node.size; at += adSize) {
                const std::uint8_t* ad = area + at;
                std::uint32_t raw = le32(ad);
                // The low 30 bits are the length and the top two the type: 0x40000800 is type 1
                // with 2048 bytes. Type 0 has recorded data, types 1 and 2 read as zeros and type
                // 3 points to more descriptors.
                std::uint32_t bytes = raw & 0x3FFFFFFF;
                unsigned type = raw >> 30;
                if (bytes == 0) {
                    break;
                }
                BlockAddress where{};
                if (adType == 0) {
                    where = {le32(ad + 4), icb.ref};
                } else if (adType == 1) {
                    where = {le32(ad + 4), le16(ad + 8)};
                } else {
                    where = {le32(ad + 12), le16(ad + 16)};
                }
                if (type == 3) {
                    continuation = where;
                    break;
                }
                // The last extent may be longer than the file needs; cutting it here keeps the sum
                // of the lengths equal to node.size.
                std::uint64_t take = std::min<std::uint64_t>(bytes, node.size - have);
                Extent e{0, take, type != 0};
                if (!e.zeros) {
                    auto offset = byteOffset(where, take);
                    if (!offset) {
                        return std::unexpected(offset.error());
                    }
                    e.offset = *offset;
                }
                // Adjacent extents are joined before they are counted, so a long file split into
                // many contiguous pieces costs one extent of the budget.
                if (!node.extents.empty() && node.extents.back().zeros == e.zeros &&
                    (e.zeros ||
                     node.extents.back().offset + node.extents.back().length == e.offset)) {
                    node.extents.back().length += e.length;  // contiguous with the one before
                } else if (++extents_ > limits_.maxExtents) {
                    return overBudget("more than " + std::to_string(limits_.maxExtents) +
                                      " extents");
                } else {
                    node.extents.push_back(e);
                }
                have += take;
            }
            if (!continuation || have >= node.size) {
                break;
            }
            // This count, kept over the whole image, also ends a chain of continuations that leads
            // back to itself without adding data.
            if (++allocationExtents_ > limits_.maxAllocationExtents) {
                return overBudget("more than " + std::to_string(limits_.maxAllocationExtents) +
                                  " allocation extent descriptors");
            }
            auto aed = readTagged(*continuation, kAllocationExtent);
            if (!aed) {
                return std::unexpected(aed.error());
            }
            // `area` points into this buffer from here on, so it must outlive the loop turn;
            // `continuation` was copied out of the old contents before they are replaced.
            next = std::move(*aed);
            std::uint32_t lad = le32(&next[20]);
            if (lad > kSectorSize - 24) {
                return bad("an allocation extent descriptor overflows its block");
            }
            area = next.data() + 24;
            length = lad;
            // Short descriptors in the new block are relative to the partition that block lies in.
            // `icb` is a copy, so the caller's address is untouched.
            icb.ref = continuation->ref;
        }
        // Running out of descriptors is an error and not a hole: a file is either covered in full
        // or refused.
        if (have < node.size) {
            return bad("a file's extents hold " + std::to_string(have) + " of its " +
                       std::to_string(node.size) + " bytes");
        }
        return {};
    }

    Expected<Node> readNode(BlockAddress a) {
        auto offset = byteOffset(a, kSectorSize);
        if (!offset) {
            return std::unexpected(offset.error());
        }
        auto block = readBytes(*offset, kSectorSize);
        if (!block) {
            return std::unexpected(block.error());
        }
        const std::uint8_t* fe = block->data();
        std::uint16_t id = le16(fe);
        // Two identifiers are valid here, which is why readTagged() is not used; the tag is then
        // checked against the one found.
        if (id != kFileEntry && id != kExtendedFileEntry) {
            return bad("block " + std::to_string(a.block) + " holds no file entry");
        }
        if (auto t = checkTag(fe, id, a.block); !t) {
            return std::unexpected(t.error());
        }
        if (std::uint16_t strategy = le16(fe + 20); strategy != 4) {
            return bad("a file entry uses ICB strategy " + std::to_string(strategy));
        }
        std::uint8_t fileType = fe[27];
        std::uint16_t flags = le16(fe + 34);
        Node node;
        if (fileType == 4) {
            node.directory = true;
        } else if (fileType != 5 && fileType != 0) {
            return bad("an entry is of file type " + std::to_string(fileType) +
                       " (only folders and regular files are supported)");
        }
        node.size = le64(fe + 56);
        // The two kinds of entry differ in their fixed part: 176 bytes against 216, with the two
        // lengths in its last 8 bytes. The extended attributes come first and are skipped.
        std::size_t base = id == kFileEntry ? 176 : 216;
        std::uint32_t lea = le32(fe + (id == kFileEntry ? 168 : 208));
        std::uint32_t lad = le32(fe + (id == kFileEntry ? 172 : 212));
        if (lea > kSectorSize || lad > kSectorSize || base + lea + lad > kSectorSize) {
            return bad("a file entry overflows its block");
        }
        const std::uint8_t* area = fe + base + lea;
        int adType = flags & 7;
        // Type 3 means that the descriptor area holds the file's bytes themselves. The size is
        // checked against the area, which the test above keeps inside the block.
        if (adType == 3) {
            if (node.size > lad) {
                return bad("an embedded file is longer than its entry");
            }
            node.embedded.assign(reinterpret_cast<const char*>(area), node.size);
            return node;
        }
        if (adType > 2) {
            return bad("a file entry has allocation descriptors of unknown type " +
                       std::to_string(adType));
        }
        if (auto r = readAllocation(node, area, lad, adType, a); !r) {
            return std::unexpected(r.error());
        }
        return node;
    }

    Expected<Bytes> contents(const Node& node) {
        // Both checks come before memory is reserved for a size that the image itself states.
        if (node.size > limits_.maxDirectoryBytes) {
            return overBudget("a folder is larger than " +
                              std::to_string(limits_.maxDirectoryBytes >> 20) + " MiB");
        }
        if (auto c = charge(node.size); !c) {
            return std::unexpected(c.error());
        }
        if (!node.embedded.empty() || node.extents.empty()) {
            return Bytes(node.embedded.begin(), node.embedded.end());
        }
        Bytes out;
        out.reserve(node.size);
        for (const Extent& e : node.extents) {
            if (e.zeros) {
                out.insert(out.end(), e.length, 0);
                continue;
            }
            auto part = readBytes(e.offset, e.length);
            if (!part) {
                return part;
            }
            out.insert(out.end(), part->begin(), part->end());
        }
        return out;
    }

    /// An entry of a folder, parsed from its bytes before any of them is walked.
    struct Child {
        std::string path;
        BlockAddress icb;
    };

    /// The entries of the folder `dir` at `path` (its parent and deleted entries left out), each
    /// counted against the budget as the entry it becomes.
    Expected<std::vector<Child>> children(const Node& dir, const std::string& path) {
        const std::string where = path.empty() ? "the root folder" : path;
        auto data = contents(dir);
        if (!data) {
            return std::unexpected(where + ": " + data.error());
        }
        const Bytes& d = *data;
        std::vector<Child> out;
        std::size_t at = 0;
        while (at + 38 <= d.size()) {
            const std::uint8_t* fid = d.data() + at;
            if (le16(fid) == 0 && std::all_of(fid, fid + 16, [](auto b) { return b == 0; })) {
                at += 4;  // padding some writers leave before a block boundary
                continue;
            }
            // The location is compared with itself, so here only the checksum and the identifier
            // count.
            if (auto t = checkTag(fid, kFileIdentifier, le32(fid + 12)); !t) {
                return bad(where + ": " + t.error());
            }
            std::uint8_t characteristics = fid[18];
            std::size_t nameLength = fid[19];
            std::size_t implUse = le16(fid + 36);
            // Entries are padded to a multiple of 4: with no implementation use and a 5-byte name,
            // 43 bytes become 44. The bounds check leaves the padding out, so a last entry without
            // it is still accepted.
            std::size_t length = (38 + implUse + nameLength + 3) & ~std::size_t{3};
            if (at + 38 + implUse + nameLength > d.size()) {
                return bad(where + ": a file identifier overflows its folder");
            }
            const bool deleted = characteristics & 0x04;
            const bool parent = characteristics & 0x08;
            if (!deleted && !parent) {
                auto name = decodeCs0(fid + 38 + implUse, nameLength);
                if (!name) {
                    return bad(where + ": a name cannot be read: " + name.error());
                }
                // Refuses names that would change the meaning of a path built from them, such as
                // ".." or "a/b". The length 2 is given because the set contains a NUL, at which a
                // plain literal would end.
                if (name->empty() || *name == "." || *name == ".." ||
                    name->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                    return bad(where + ": it holds an entry named \"" + *name + "\"");
                }
                if (++entries_ > limits_.maxEntries) {
                    return overBudget("more than " + std::to_string(limits_.maxEntries) +
                                      " entries");
                }
                Child c{path.empty() ? *name : path + "/" + *name,
                        {le32(fid + 24), le16(fid + 28)}};
                // Counts the path twice, as it is held in the Child and copied into the Entry.
                if (auto charged = charge(sizeof(Entry) + sizeof(Child) + 2 * c.path.size());
                    !charged) {
                    return std::unexpected(charged.error());
                }
                out.push_back(std::move(c));
            }
            at += length;
        }
        return out;
    }

    /// Lists the folder `dir` at `path`, then walks each of its entries in turn. The folder's
    /// bytes are gone before the first entry is read: a walk holds at most one folder's bytes.
    Expected<void> walk(const Node& dir, const std::string& path, std::size_t depth) {
        // The root is depth 1. walk() and addEntry() call each other, so this limit also bounds
        // the stack.
        if (depth > limits_.maxDepth) {
            return bad("its folders nest deeper than " + std::to_string(limits_.maxDepth));
        }
        auto entries = children(dir, path);
        if (!entries) {
            return std::unexpected(entries.error());
        }
        for (Child& c : *entries) {
            if (auto r = addEntry(std::move(c), depth); !r) {
                return r;
            }
        }
        return {};
    }

    Expected<void> addEntry(Child c, std::size_t depth) {
        auto node = readNode(c.icb);
        if (!node) {
            return bad(c.path + ": " + node.error());
        }
        Entry entry;
        entry.path = c.path;
        entry.directory = node->directory;
        if (!node->directory) {
            if (auto charged =
                    charge(node->extents.size() * sizeof(Extent) + node->embedded.size());
                !charged) {
                return std::unexpected(charged.error());
            }
            entry.size = node->size;
            entry.extents = std::move(node->extents);
            entry.embedded = std::move(node->embedded);
        }
        // Added before the folder is walked, so in the list a folder comes ahead of what it holds.
        volume_.entries.push_back(std::move(entry));
        if (node->directory) {
            // Addresses are not removed after a folder is done, so a second way to the same folder
            // is refused even where it forms no loop. Files are not recorded: one file entry under
            // two names is listed twice.
            if (!visited_.insert(c.icb).second) {
                return bad(c.path + ": a folder holds itself or one of its parents");
            }
            return walk(*node, c.path, depth + 1);
        }
        return {};
    }

    struct Partition {
        std::uint64_t start, length;  // in sectors
    };

    // Borrowed from the caller and not closed here; pread leaves its file position alone.
    int fd_;
    std::uint64_t imageSize_;
    Limits limits_;
    std::vector<Partition> partitions_;
    BlockAddress fileSetAddress_;
    std::set<BlockAddress> visited_;
    Volume volume_;
    // What the walk has spent of its budget so far.
    std::size_t entries_ = 0, extents_ = 0, allocationExtents_ = 0;
    std::uint64_t treeBytes_ = 0;
    std::string overBudget_;  // the error once the budget is spent
};

}  // namespace

// The first byte gives the width: 8 for one byte per character, 16 for big-endian UTF-16. The
// result is UTF-8, so with 8 the byte 0xE9 becomes C3 A9.
std::expected<std::string, std::string> decodeCs0(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) {
        return bad("it is empty");
    }
    std::string out;
    if (bytes[0] == 8) {
        for (std::size_t i = 1; i < length; ++i) {
            base::appendUtf8(out, bytes[i]);
        }
        return out;
    }
    if (bytes[0] != 16) {
        return bad("unknown character encoding " + std::to_string(bytes[0]));
    }
    if ((length - 1) % 2 != 0) {
        return bad("a two-byte name has an odd length");
    }
    for (std::size_t i = 1; i + 1 < length; i += 2) {
        std::uint32_t unit = static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 3 >= length) {
                return bad("an unpaired surrogate");
            }
            std::uint32_t low = static_cast<std::uint32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
            if (low < 0xDC00 || low >= 0xE000) {
                return bad("an unpaired surrogate");
            }
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step then skips the
            // low half.
            base::appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            return bad("an unpaired surrogate");
        } else {
            base::appendUtf8(out, unit);
        }
    }
    return out;
}

// Looks for the volume recognition sequence from sector 16 on: BEA01, then NSR02 or NSR03, then
// TEA01. ISO 9660's CD001 and the other listed identifiers may stand between or before them. A
// read error, a short read or 64 sectors without an end give false.
bool hasUdfMarks(int fd) {
    bool begun = false, nsr = false;
    for (std::uint64_t sector = 16; sector < 16 + 64; ++sector) {
        std::uint8_t d[7];
        ssize_t n;
        while ((n = ::pread(fd, d, sizeof d, static_cast<off_t>(sector * kSectorSize))) < 0 &&
               errno == EINTR) {
        }
        if (n != sizeof d) {
            return false;
        }
        std::string_view id(reinterpret_cast<const char*>(d + 1), 5);
        if (id == "BEA01") {
            begun = true;
        } else if (id == "NSR02" || id == "NSR03") {
            // Counts only after BEA01; an NSR mark ahead of it leaves this false.
            nsr = begun;
        } else if (id == "TEA01") {
            return nsr;
        } else if (id != "CD001" && id != "CDW02" && id != "BOOT2") {
            return false;  // the sequence ends at the first unknown descriptor
        }
    }
    return false;
}

bool isOverBudget(std::string_view error) {
    return error.starts_with(kOverBudget);
}

std::expected<Volume, std::string> readVolume(int fd, std::uint64_t imageSize,
                                              const Limits& limits) {
    return Reader(fd, imageSize, limits).read();
}

}  // namespace base::udf
