// FAT names and the FAT32 layout of a Windows installer's tree: the plan written into a file
// system that mkfs.fat made, then checked by fsck.fat and read back by mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "helper/stop.h"
#include "helper/target/fat_layout.h"
#include "helper/target/fat_names.h"
#include "helper/target/format.h"
#include "helper/target/partition_table.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

TEST(FatPath, WhatFatCanAndCannotName) {
    // A name may have at most 255 UTF-16 units, not bytes or characters. Refused are absolute
    // paths, empty, "." and ".." parts, a dot or space at the end, control characters, the
    // characters FAT reserves, and bytes that are not valid UTF-8.
    const std::pair<std::string, bool> cases[] = {
        {"sources/install.wim", true},
        {"Long Folder Name/Ünïcödé file.txt", true},
        {"日本語/a b.c.d", true},
        {"name+with,odd=[chars].txt", true},
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {std::string(127, 'x') + "\xF0\x9F\x98\x80", true},  // 127 + a surrogate pair = 129 units
        {"/etc/passwd", false},
        {"a/../b", false},
        {"a/./b", false},
        {"..", false},
        {"a//b", false},
        {"a/", false},
        {"", false},
        {"trailing.", false},
        {"trailing ", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"star*", false},
        {"colon:", false},
        {"back\\slash", false},
        {"quote\"", false},
        {"less<", false},
        {"pipe|", false},
        {"question?", false},
        {"bad\xC3", false},          // cut short
        {"bad\xC0\xAF", false},      // overlong '/'
        {"bad\xED\xA0\x80", false},  // a surrogate
    };
    for (const auto& [path, ok] : cases) {
        // fatPathProblem() returns the problem it found, so an empty result means the path is
        // fine.
        EXPECT_EQ(!fatPathProblem(path).has_value(), ok) << path;
    }
}

// A short name is 11 characters, 8 for the name and 3 for the extension, each padded with spaces
// and stored without the dot: SETUP.EXE is "SETUP   EXE".
std::string text(const ShortName& n) {
    return std::string(n.begin(), n.end());
}

TEST(ShortNames, AsTheyStandOrUpperCaseOrWithATail) {
    EXPECT_EQ(text(*exactShortName("BOOTMGR")), "BOOTMGR    ");
    EXPECT_EQ(text(*exactShortName("SETUP.EXE")), "SETUP   EXE");
    // There is a result only if the name can be stored unchanged. Lower case, a long extension, a
    // second dot, a leading dot, more than eight characters and "+" each rule that out.
    EXPECT_FALSE(exactShortName("bootmgr"));
    EXPECT_FALSE(exactShortName("BOOT.CATALOG"));
    EXPECT_FALSE(exactShortName("A.B.C"));
    EXPECT_FALSE(exactShortName(".HIDDEN"));
    EXPECT_FALSE(exactShortName("TOOLONGNAME"));
    EXPECT_FALSE(exactShortName("A+B"));

    // Holds the short names taken in one folder, so a second reserve() of the same name returns
    // false.
    ShortNames names;
    EXPECT_TRUE(names.reserve(*exactShortName("README.TXT")));
    EXPECT_FALSE(names.reserve(*exactShortName("README.TXT")));
    // The order matters, because every assigned name stays taken for those after it: the second
    // long file name gets ~2 only because the first holds ~1. A changed or shortened name gets a
    // tail even when nothing clashes, as with boot.catalog, whose extension is cut to CAT. Of
    // several dots only the last separates the extension, so a.b.c.d becomes ABC~1 with D.
    const std::pair<const char*, const char*> sequence[] = {
        {"bootmgr", "BOOTMGR    "},
        {"readme.txt", "README~1TXT"},  // the upper-case form is held already
        {"boot.catalog", "BOOT~1  CAT"},
        {"a long file name.txt", "ALONGF~1TXT"},
        {"a long file name 2.txt", "ALONGF~2TXT"},
        {".profile", "PROFIL~1   "},
        {"name+with,odd=[chars].txt", "NAME_W~1TXT"},
        {"Ünïcödé.txt", "_N_C_D~1TXT"},
        {"日本.txt", "__~1    TXT"},
        {"a.b.c.d", "ABC~1   D  "},
    };
    for (const auto& [name, want] : sequence) {
        auto got = names.assign(name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(text(*got), want) << name;
    }
    // Past nine the tail grows and the basis shrinks.
    ShortNames many;
    std::optional<ShortName> last;
    // The twelve names share one basis. The first nine are ALONGF~1 to ALONGF~9; the tenth needs a
    // two-digit tail, so the basis drops to five letters and name and tail still fit in eight:
    // ALONG~10, and ALONG~12 for the last.
    for (int i = 0; i < 12; ++i) {
        last = many.assign("a long file name " + std::to_string(i));
    }
    EXPECT_EQ(text(*last), "ALONG~12   ");
}

// The tails are searched from each basis's next free one rather than from ~1: the names must be
// those a search from ~1 gives (the tree written stays the same), whatever mix of bases that
// share their first characters, extensions and names held as they stand meet in one folder.
TEST(ShortNames, TheNamesASearchFromOneGives) {
    // The search from ~1, as the tail is defined: ~N after the basis's first 7 - digits(N)
    // characters, the first one nobody holds.
    struct FromOne {
        std::set<ShortName> used;
        ShortName assign(const std::string& base, const std::string& ext) {
            for (unsigned tail = 1;; ++tail) {
                std::string suffix = std::string("~").append(std::to_string(tail));
                std::string head = base.substr(0, 8 - suffix.size()) + suffix;
                ShortName n;
                n.fill(' ');
                std::copy(head.begin(), head.end(), n.begin());
                std::copy(ext.begin(), ext.end(), n.begin() + 8);
                if (used.insert(n).second) {
                    return n;
                }
            }
        }
    };
    ShortNames names;
    FromOne reference;
    auto hold = [&](const char* exact) {
        ASSERT_TRUE(names.reserve(*exactShortName(exact)));
        reference.used.insert(*exactShortName(exact));
    };
    hold("ALONGF~3.TXT");
    hold("ALONG~12.TXT");
    hold("ALON~150.TXT");
    hold("AB~2");
    // Long names whose bases (blanks dropped, upper case, 8 characters) share 6, 5 or 2 of their
    // first characters, and extensions that set tails of their own apart.
    const std::pair<const char*, const char*> kinds[] = {
        {"a long file name ", "TXT"},
        {"a long fiddle ", "TXT"},
        {"alongx ", "TXT"},
        {"a long file name ", "DOC"},
        {"ab c", ""},
        {"a b ", ""},
    };
    for (int i = 0; i < 3000; ++i) {
        const auto& [prefix, ext] = kinds[(i * 7 + i / 11) % std::size(kinds)];
        const std::string stem = prefix + std::to_string(i) + "x";
        std::string base;
        for (char c : stem) {
            if (c != ' ' && base.size() < 8) {
                base += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        const std::string name = stem + (*ext ? std::string(".") + ext : "");
        auto got = names.assign(name);
        ASSERT_TRUE(got) << name;
        ASSERT_EQ(text(*got), text(reference.assign(base, ext))) << name;
    }
}

// Names are compared as FAT's up-case table compares them: the simple upper case of every
// character of the BMP. Two names that fold alike in one folder are refused.
TEST(FoldCase, AsTheUpCaseTableFolds) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"été.txt", "ÉTÉ.TXT", true},
        {"ÑANDÚ", "ñandú", true},
        {"Ωμέγα", "ΩΜΈΓΑ", true},
        {"привет", "ПРИВЕТ", true},
        {"ǆ", "Ǆ", true},                // a digraph: its simple upper case, not its title case
        {"ᾳ", "ᾼ", true},                // a one-to-one mapping where the full one has two
        {"ｗｉｄｅ", "ＷＩＤＥ", true},  // fullwidth letters
        {"straße", "STRASSE", false},    // ß has no one-to-one upper case
        {"𐐨", "𐐀", false},               // past the BMP: as they stand
        {"a", "b", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(foldCase(a) == foldCase(b), same) << a << " " << b;
        auto plan = checkFatTree({{a, false, 1}, {b, false, 1}});
        EXPECT_EQ(!plan, same) << a << " " << b;
        if (!plan) {
            EXPECT_NE(plan.error().message.find("only in case"), std::string::npos);
        }
    }
    EXPECT_EQ(foldCase("ünï"), "ÜNÏ");
    EXPECT_EQ(foldCase("bad\xC3"), "BAD\xC3");  // not UTF-8: byte for byte
}

TEST(ShortNames, ChecksumOfLongNameEntries) {
    // The checksum's rotate-and-add over the 11 bytes, worked by hand for "BOOT~1  CAT".
    std::uint8_t sum = 0;
    // Each step rotates the sum right by one bit, adds the next byte and keeps the low 8 bits. B
    // gives 66, then O gives 33 + 79 = 112, and the next O gives 56 + 79 = 135. That is odd, so T
    // gives 128 + 67 + 84 = 279, kept as 23.
    for (char c : std::string("BOOT~1  CAT")) {
        sum =
            static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(shortNameChecksum(*exactShortName("BOOT~1.CAT")), sum);
}

TEST(FatLabel, ElevenUpperCaseCharactersALabelCanHold) {
    const std::pair<const char*, const char*> cases[] = {
        {"CCCOMA_X64FRE_EN-US_DV9", "CCCOMA_X64F"},
        {"ESD-ISO", "ESD-ISO"},
        {"win 11", "WIN 11"},
        {"a.b/c*d", "A_B_C_D"},
        {"Ünï", "_N_"},
        {"trailing   ", "TRAILING"},
        {"  leading", "LEADING"},  // mkfs.fat refuses a label that starts with a blank
        {"   both ends  ", "BOTH ENDS"},
        {"            twelve blanks first", "TWELVE BLAN"},
        {"", "WINDOWS"},
        {"   ", "WINDOWS"},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(fatLabel(name), want) << name;
    }
}

/// An empty FAT32 file system of `mib` MiB made by mkfs.fat, as a regular file, and its
/// geometry.
struct EmptyFs {
    FormatBuffers buffers;  ///< the file system is in buffers.memory
    FatGeometry geometry;
    // The descriptor still belongs to `buffers`, so the EmptyFs has to stay alive while it is in
    // use.
    int fd() const { return buffers.memory.get(); }
};

// Failures are recorded with ADD_FAILURE and an empty result, because the ASSERT macros return
// nothing and cannot be used in a function with a value. Callers must check the result before
// using it.
std::optional<EmptyFs> makeFs(std::uint64_t mib, const std::string& label) {
    // 300 MiB, for example, are 614400 sectors of 512 bytes. Block 2048 is the partition's place
    // on a disk; the memory file begins with the file system itself, which is why the boot sector
    // is read at offset 0 below.
    FatPartition part{2048, (mib << 20) / 512};
    auto buffers = formatBuffers(true);
    if (!buffers) {
        ADD_FAILURE() << buffers.error().message;
        return std::nullopt;
    }
    if (auto built = buildFileSystem(part, 512, label, "/dev/test", *buffers); !built) {
        ADD_FAILURE() << built.error().message;
        return std::nullopt;
    }
    std::vector<std::uint8_t> boot(512);
    EXPECT_EQ(::pread(buffers->memory.get(), boot.data(), 512, 0), 512);
    auto g = readGeometry(boot);
    if (!g) {
        ADD_FAILURE() << g.error();
        return std::nullopt;
    }
    return EmptyFs{std::move(*buffers), *g};
}

// Writes at a byte offset and treats a short write as a failure. The ASSERT leaves only this
// function, so the caller carries on after a failure.
void put(int fd, const void* data, std::size_t n, std::uint64_t at) {
    ASSERT_EQ(::pwrite(fd, data, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
}

/// Writes `plan` into the file system as the helper does (folders, files, every FAT, FSInfo),
/// each file holding `contents[path]`.
void writePlan(const EmptyFs& e, const FatPlan& plan,
               const std::map<std::string, std::vector<std::uint8_t>>& contents) {
    const int fd = e.fd();
    const auto& g = plan.geometry;
    // All folders are one run of bytes that starts at the root's cluster, so a single write places
    // them.
    put(fd, plan.directories.data(), plan.directories.size(), g.clusterOffset(g.rootCluster));
    for (const auto& f : plan.files) {
        // An empty file has no data to place, so its cluster is not used.
        if (f.size > 0) {
            put(fd, contents.at(f.path).data(), f.size, g.clusterOffset(f.cluster));
        }
    }
    // Only the part of the FAT that the plan uses is built and written; the entries behind it stay
    // as mkfs.fat left them.
    std::vector<std::uint8_t> fat(usedFatBytes(plan));
    fatEntries(plan, 0, fat);
    // Every copy of the FAT gets the same bytes, as fsck.fat compares them and would report a
    // difference.
    for (std::uint32_t n = 0; n < g.fatCount; ++n) {
        put(fd, fat.data(), fat.size(), g.fatOffset(n));
    }
    // The sector is read, changed and written back, so whatever updateFsInfo() does not touch
    // keeps the values from mkfs.fat.
    std::vector<std::uint8_t> info(512);
    ASSERT_EQ(::pread(fd, info.data(), 512, g.fsInfoSector * 512), 512);
    updateFsInfo(plan, info);
    put(fd, info.data(), 512, g.fsInfoSector * 512);
}

TEST(FatPlan, WhatFsckAndMtoolsReadBack) {
    if (::access("/usr/bin/mcopy", X_OK) != 0) {
        GTEST_SKIP() << "mtools is not installed";
    }
    auto e = makeFs(300, "CCCOMA_X64F");
    ASSERT_TRUE(e);
    const std::uint32_t cb = e->geometry.clusterBytes();
    std::vector<FatEntry> tree;
    std::map<std::string, std::vector<std::uint8_t>> contents;
    // Adds a file to the tree and its bytes to `contents`, so the two cannot drift apart. The
    // right side is evaluated before the new entry is inserted, so the seeds run 7, 8, 9 and so
    // on. Files therefore differ in content, and data placed in another file's clusters shows up
    // in the comparison.
    auto file = [&](const std::string& path, std::size_t size) {
        tree.push_back({path, false, size});
        contents[path] = randomBytes(size, static_cast<std::uint32_t>(contents.size() + 7));
    };
    tree.push_back({"efi", true, 0});
    tree.push_back({"efi/boot", true, 0});
    file("efi/boot/bootx64.efi", 868352);
    file("BOOTMGR", 65536);
    file("bootmgr.efi", 1);
    file("zero", 0);
    // Exactly one cluster, then one byte more, which needs a second: the two sides of the
    // rounding.
    file("cluster.bin", cb);
    file("cluster-and-one.bin", cb + 1);
    tree.push_back({"Long Folder Name", true, 0});
    tree.push_back({"Long Folder Name/deeper", true, 0});
    file("Long Folder Name/deeper/Ünïcödé 日本語 file with a name longer than twenty-six.txt", 5);
    tree.push_back({"many", true, 0});
    // These names have 29 to 31 characters. Each takes three long-name entries of 13 characters
    // and one short entry, 128 bytes in all, so the folder holds over 51200 bytes. They also share
    // a basis, which pushes the short-name tails up to three digits.
    for (int i = 0; i < 400; ++i) {
        file("many/a long file name number " + std::to_string(i) + ".txt", 10 + i);
    }
    tree.push_back({"empty folder", true, 0});
    file("sources/install.swm", 3 << 20);  // its folder comes after it: refused below
    auto misplaced = planFat(e->geometry, tree, "CCCOMA_X64F", 0, "/dev/test");
    ASSERT_FALSE(misplaced);
    EXPECT_EQ(misplaced.error().code, ExitCode::badImage);
    EXPECT_NE(misplaced.error().message.find("not listed before it"), std::string::npos);
    // Inserts the folder just before the last element, which is sources/install.swm: a folder has
    // to be listed before what it holds.
    tree.insert(tree.end() - 1, {"sources", true, 0});

    auto plan = planFat(e->geometry, tree, "CCCOMA_X64F", std::time(nullptr), "/dev/test");
    ASSERT_TRUE(plan) << plan.error().message;
    // Empty files are in the plan too, since `contents` counts "zero"; folders are not.
    EXPECT_EQ(plan->files.size(), contents.size());
    writePlan(*e, *plan, contents);

    // The memory file reaches each tool as its descriptor 3.
    const base::SpawnOptions withFs{.stderrToOutput = true, .passFds = {e->fd()}};
    auto fsck = base::runCollecting({"/sbin/fsck.fat", "-n", "/proc/self/fd/3"}, withFs);
    ASSERT_TRUE(fsck);
    EXPECT_TRUE(fsck->outcome) << fsck->output;
    // Its version and its summary, nothing else: no problem found.
    EXPECT_EQ(std::count(fsck->output.begin(), fsck->output.end(), '\n'), 2) << fsck->output;

    TempDir out;
    auto copy = base::runCollecting(
        {"mcopy", "-s", "-n", "-i", "/proc/self/fd/3", "::/*", out.path().string()}, withFs);
    ASSERT_TRUE(copy && copy->outcome) << (copy ? copy->output : copy.error().text);
    for (const auto& [path, bytes] : contents) {
        // Looked up by the long path, so this checks the long names as well as the bytes.
        EXPECT_EQ(readFile(out.path() / path), bytes) << path;
    }
    // No file in `contents` lies in this folder, so the loop above would not notice if it were
    // missing.
    EXPECT_TRUE(fs::is_directory(out.path() / "empty folder"));
    auto label = base::runCollecting({"mlabel", "-s", "-i", "/proc/self/fd/3", "::"}, withFs);
    ASSERT_TRUE(label && label->outcome);
    EXPECT_NE(label->output.find("CCCOMA_X64F"), std::string::npos) << label->output;
}

TEST(FatPlan, Refusals) {
    auto e = makeFs(300, "X");
    ASSERT_TRUE(e);
    const FatGeometry& g = e->geometry;
    auto plan = [&](std::vector<FatEntry> tree) { return planFat(g, tree, "X", 0, "/dev/sdz"); };
    auto refusedFor = [&](std::vector<FatEntry> tree, ExitCode code, const char* why) {
        auto p = plan(std::move(tree));
        ASSERT_FALSE(p) << why;
        EXPECT_EQ(p.error().code, code) << why;
        EXPECT_NE(p.error().message.find(why), std::string::npos) << p.error().message;
    };
    refusedFor({{"README.TXT", false, 1}, {"readme.txt", false, 1}}, ExitCode::badImage,
               "differs from it only in case");
    refusedFor({{"a", true, 0}, {"A", false, 1}}, ExitCode::badImage, "only in case");
    refusedFor({{"a/../b", false, 1}}, ExitCode::badImage, "\"..\"");
    refusedFor({{"big", false, 0x100000000ull}}, ExitCode::badImage, "4 GiB");
    refusedFor({{"whole", false, std::uint64_t{g.clusterCount} * g.clusterBytes()}},
               ExitCode::refusedTarget, "refusing /dev/sdz: its FAT32 partition");
    std::vector<FatEntry> crowded;
    for (int i = 0; i < 65536; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d", i);
        crowded.push_back({name, false, 0});
    }
    refusedFor(crowded, ExitCode::badImage, "65 536 entries");
    crowded.pop_back();
    EXPECT_TRUE(plan(crowded)) << "the label and 65 535 names fill a folder exactly";
    EXPECT_TRUE(checkFatTree(crowded));

    // Folders are built in memory: 4 097 of 64 KiB clusters (over 256 MiB) are refused.
    FatGeometry wide = g;
    wide.sectorsPerCluster = 128;
    wide.clusterCount = 1 << 24;
    std::vector<FatEntry> folders;
    for (int i = 0; i < 4097; ++i) {
        folders.push_back({std::string("d").append(std::to_string(i)), true, 0});
    }
    auto many = planFat(wide, folders, "X", 0, "/dev/sdz");
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().code, ExitCode::badImage);
    EXPECT_NE(many.error().message.find("more than 256 MiB"), std::string::npos);
}

// 24 000 long names sharing their first six characters ("setup+N.d", a basis "SETUP_"), each of
// 13 characters or fewer (two entries, so they fit one folder): planned in a time that grows with
// the names, not with their square (about 20 s when each name searched its tail from ~1). The time
// is printed, not asserted.
TEST(FatPlan, TwentyFourThousandNamesOfOneBasis) {
    std::vector<FatEntry> tree;
    for (int i = 0; i < 24000; ++i) {
        tree.push_back({"setup+" + std::to_string(i) + ".d", false, 0});
    }
    const auto start = std::chrono::steady_clock::now();
    auto checked = checkFatTree(tree);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(checked) << checked.error().message;
    std::printf("24 000 names of one basis planned in %.3f s\n", took.count());

    auto e = makeFs(64, "X");
    ASSERT_TRUE(e);
    auto plan = planFat(e->geometry, tree, "X", 0, "/dev/sdz");
    ASSERT_TRUE(plan) << plan.error().message;
    // Every short name in the root folder differs; the last ones carry five-digit tails.
    std::set<std::string> shortNames;
    const std::uint8_t* d = plan->directories.data();
    for (std::size_t at = 32; at < plan->directories.size() && d[at] != 0; at += 32) {
        if (d[at + 11] != 0x0F) {
            EXPECT_TRUE(shortNames.insert(std::string(d + at, d + at + 11)).second);
        }
    }
    EXPECT_EQ(shortNames.size(), tree.size());
    EXPECT_TRUE(shortNames.contains("SE~24000D  "));
}

// A stop asked for while a tree is planned ends the plan, saying so.
TEST(FatPlan, AStopEndsThePlan) {
    std::vector<FatEntry> tree;
    for (int i = 0; i < 10000; ++i) {
        tree.push_back({"a long name " + std::to_string(i), false, 1});
    }
    auto e = makeFs(64, "X");
    ASSERT_TRUE(e);
    auto names = planFatTree(tree, "/dev/sdz");
    ASSERT_TRUE(names);
    // The names, then their layout on the file system.
    requestStop(kStopLine);
    auto planned = planFatTree(tree, "/dev/sdz");
    auto laid = layOutFat(e->geometry, *names, "X", 0, "/dev/sdz");
    requestStop(0);
    for (const Result<>& r : {planned ? Result<>{} : std::unexpected(planned.error()),
                              laid ? Result<>{} : std::unexpected(laid.error())}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ExitCode::interrupted);
        EXPECT_EQ(r.error().message,
                  "stopped on request while planning the image's files for /dev/sdz");
    }
    EXPECT_TRUE(layOutFat(e->geometry, *names, "X", 0, "/dev/sdz"));
}

TEST(FatGeometry, OnlyTheFat32BootSectorsItMakesSenseOf) {
    auto e = makeFs(300, "X");
    ASSERT_TRUE(e);
    std::vector<std::uint8_t> boot(512);
    ASSERT_EQ(::pread(e->fd(), boot.data(), 512, 0), 512);
    EXPECT_EQ(e->geometry.bytesPerSector, 512u);
    EXPECT_EQ(e->geometry.rootCluster, 2u);
    // 65525 clusters is where FAT32 begins; a file system with fewer counts as FAT16 or FAT12.
    EXPECT_GE(e->geometry.clusterCount, 65525u);
    // Byte offsets in the boot sector and the value put there. Each is applied to a fresh copy, so
    // one damaged field alone must be enough for a refusal. The sector size 512 is stored as 00 02
    // at offsets 11 and 12, so clearing byte 12 makes it 0.
    const std::pair<std::size_t, std::uint8_t> damage[] = {
        {510, 0},  // no signature
        {12, 0},   // sector size 0
        {13, 3},   // 3 sectors per cluster
        {16, 0},   // no FAT
        {44, 5},   // root elsewhere
        {36, 0},   // FAT size of (almost) nothing
    };
    for (const auto& [at, value] : damage) {
        auto bad = boot;
        bad[at] = value;
        EXPECT_FALSE(readGeometry(bad)) << at;
    }
}

TEST(Gpt, SfdiskReadsOneBasicDataPartitionAndBothHeaders) {
    // The standard check value of CRC-32, which guards the checksums in the GPT headers.
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
    struct Case {
        std::uint64_t bytes;
        std::uint32_t block;
        std::uint64_t first, count;
    };
    // The partition starts at 1 MiB, block 2048 or 256 depending on the block size, and leaves the
    // last whole MiB free. 256 MiB with 512-byte blocks give 522240 - 2048 = 520192 blocks. The 3
    // TiB disk is capped at the largest 32-bit count, and 2 MiB leave nothing between the two
    // margins, so the count is 0.
    const Case cases[] = {
        {256ull << 20, 512, 2048, (255ull << 20) / 512 - 2048},
        {(256ull << 20) + 4096, 512, 2048, (255ull << 20) / 512 - 2048},  // not a whole MiB more
        {256ull << 20, 4096, 256, (255ull << 20) / 4096 - 256},
        {3ull << 40, 512, 2048, 0xFFFFFFFFull},
        {2ull << 20, 512, 2048, 0},
    };
    for (const auto& c : cases) {
        auto p = gptPartition(c.bytes, c.block);
        EXPECT_EQ(p.firstBlock, c.first) << c.bytes;
        EXPECT_EQ(p.blockCount, c.count) << c.bytes;
    }

    TempDir dir;
    const std::uint64_t bytes = 64ull << 20;
    for (std::uint32_t block : {512u, 4096u}) {
        auto part = gptPartition(bytes, block);
        std::array<std::uint8_t, 32> random{};
        // Fixed bytes in place of random ones, so each run builds the same table.
        random.fill(0x42);
        auto gpt = buildGpt(part, bytes, block, u"CCCOMA_X64FRE_EN-US_DV9", random);
        fs::path disk = dir.path() / ("disk" + std::to_string(block));
        // The head creates the file, resizing extends it with zeros to the full disk size, and the
        // tail then goes to its own offset near the end, where the second header belongs.
        writeFile(disk, gpt.head);
        fs::resize_file(disk, bytes);
        base::Fd fd(::open(disk.c_str(), O_WRONLY));
        ASSERT_EQ(::pwrite(fd.get(), gpt.tail.data(), gpt.tail.size(),
                           static_cast<off_t>(gpt.tailOffset)),
                  static_cast<ssize_t>(gpt.tail.size()));
        fd.reset();
        if (block != 512) {
            continue;  // sfdisk reads a file with 512-byte sectors
        }
        auto dump = base::runCollecting({"/sbin/sfdisk", "--dump", disk.string()});
        // If sfdisk cannot be started, the skip ends the whole test, including the round with
        // 4096-byte blocks.
        if (!dump) {
            GTEST_SKIP() << dump.error().text;
        }
        ASSERT_TRUE(dump->outcome) << dump->output;
        EXPECT_NE(dump->output.find("label: gpt"), std::string::npos) << dump->output;
        // The numbers follow from gptPartition() for 64 MiB: 63 MiB are 129024 sectors, less the
        // first 2048 makes 126976.
        EXPECT_NE(dump->output.find("start=        2048, size=      126976, "
                                    "type=EBD0A0A2-B9E5-4433-9987-68B6B72699C7"),
                  std::string::npos)
            << dump->output;
        EXPECT_NE(dump->output.find("name=\"CCCOMA_X64FRE_EN-US_DV9\""), std::string::npos);
        auto verify = base::runCollecting({"/sbin/sfdisk", "--verify", disk.string()},
                                          {.stderrToOutput = true});
        ASSERT_TRUE(verify);
        EXPECT_TRUE(verify->outcome) << verify->output;
        EXPECT_NE(verify->output.find("No errors detected"), std::string::npos) << verify->output;
    }
}

}  // namespace
}  // namespace helper
