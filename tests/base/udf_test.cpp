// The UDF reader and the Windows installer rule, on images made by tests/lib/windows-image
// (genisoimage -udf, as a Windows ISO is laid out), with 7-Zip's UDF reader as the oracle.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "base/fd.h"
#include "base/subprocess.h"
#include "base/udf.h"
#include "base/windows_image.h"
#include "tests/base/udf_craft.h"
#include "tests/lib/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testlib::TempDir;

/// The image of `kind` from the tests' cache, or "" (and the reason in `why`) when it cannot be
/// made here.
std::string image(const std::string& kind, std::string& why) {
    // The script's stderr is folded into its output, so when it fails, the text that ends up in
    // `why` holds its own complaint.
    auto run = base::runCollecting({std::string(VANTELIO_TEST_LIB) + "/windows-image", kind},
                                   {.stderrToOutput = true});
    // Two failures meet here. Without a value in `run` the text comes from its error; with a value
    // but a false outcome, the script's own output is the reason.
    if (!run || !run->outcome) {
        why = run ? run->output : run.error().text;
        return {};
    }
    std::string out = run->output;
    // The path is the last line printed, after whatever progress came before it.
    // "making\n/c/small.iso\n" loses its final newline, and the cut after the remaining one leaves
    // "/c/small.iso". With a single line rfind gives npos, and npos + 1 wraps to 0, so the whole
    // line is kept.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out.substr(out.rfind('\n') + 1);
}

// A macro, because GTEST_SKIP returns from the function it stands in, and from a helper function
// the test itself would go on. It expands to several statements and declares `var` in the caller's
// scope, so it cannot be the body of an unbraced if. The reason's name is built from `var`, which
// lets one test ask for two images.
#define IMAGE_OR_SKIP(var, kind)                            \
    std::string why_##var;                                  \
    const std::string var = image(kind, why_##var);         \
    if (var.empty()) {                                      \
        GTEST_SKIP() << "no " kind " image: " << why_##var; \
    }

bool has7z() {
    return ::access("/usr/bin/7z", X_OK) == 0;
}

// The reader and the inspection both take a descriptor with a size, so the two travel together.
// Keep the object alive as long as extents are being read, since fileBytes goes back to the
// descriptor for them.
struct Opened {
    base::Fd fd;
    std::uint64_t size = 0;
};

// Uses EXPECT, since the ASSERT macros need a function that returns void. A file that does not
// open is recorded as a failure, and the caller still gets an object, with size 0 because `st`
// starts zeroed.
Opened openFile(const std::string& path) {
    Opened o{base::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
    struct stat st {};
    EXPECT_TRUE(o.fd) << path;
    EXPECT_EQ(::fstat(o.fd.get(), &st), 0);
    o.size = static_cast<std::uint64_t>(st.st_size);
    return o;
}

// Gives a file's content from an entry of readVolume: bytes embedded in the entry are returned as
// they are, otherwise the extents are joined in their listed order. An entry with neither gives an
// empty string.
std::string fileBytes(int fd, const base::udf::Entry& e) {
    if (!e.embedded.empty()) {
        return e.embedded;
    }
    std::string out;
    for (const auto& x : e.extents) {
        std::string part(x.length, '\0');
        // An extent marked as zeros is not read from the image; the part was filled with zero
        // bytes when it was made, and that is its content.
        if (!x.zeros) {
            // A short read fails the expectation, so an extent that runs past the end of the image
            // cannot pass unnoticed.
            EXPECT_EQ(::pread(fd, part.data(), part.size(), static_cast<off_t>(x.offset)),
                      static_cast<ssize_t>(part.size()));
        }
        out += part;
    }
    return out;
}

/// (is a folder, size) of each path 7z lists in the image's UDF tree.
std::map<std::string, std::pair<bool, std::uint64_t>> list7z(const std::string& path) {
    // With -slt 7z prints one "Key = value" line per property, which the prefixes below pick
    // apart.
    auto run = base::runCollecting({"7z", "l", "-tudf", "-slt", path});
    EXPECT_TRUE(run && run->outcome);
    std::map<std::string, std::pair<bool, std::uint64_t>> out;
    std::istringstream in(run ? run->output : "");
    std::string line, current;
    bool listing = false;
    while (std::getline(in, line)) {
        // 7z first describes the archive itself, with a "Path = " line of its own. Waiting for the
        // dashes keeps the image file out of the map.
        if (line == "----------") {
            listing = true;
        } else if (!listing) {
            continue;
        } else if (line.starts_with("Path = ")) {
            current = line.substr(7);
            // A path opens a new record; the Folder and Size lines that follow belong to it until
            // the next path.
            out[current] = {false, 0};
        } else if (line.starts_with("Folder = ")) {
            out[current].first = line.substr(9) == "+";
        } else if (line.starts_with("Size = ") && line.size() > 7) {
            // The prefix is 7 characters long, so a longer line has a value. An empty size is left
            // at 0, as std::stoull throws on an empty string.
            out[current].second = std::stoull(line.substr(7));
        }
    }
    return out;
}

TEST(UdfReader, ListsWhat7ZipListsWithTheSameBytes) {
    IMAGE_OR_SKIP(path, "small");
    if (!has7z()) {
        GTEST_SKIP() << "7z (p7zip-full) is not installed";
    }
    Opened img = openFile(path);
    auto volume = base::udf::readVolume(img.fd.get(), img.size);
    ASSERT_TRUE(volume) << volume.error();
    EXPECT_EQ(volume->name, "CCCOMA_X64FRE_EN-US_DV9");

    std::map<std::string, std::pair<bool, std::uint64_t>> ours;
    for (const auto& e : volume->entries) {
        ours[e.path] = {e.directory, e.size};
    }
    // Map equality works in both directions: a path missing from either side, a wrong kind or a
    // different size fails. Sizes of folders are compared too.
    EXPECT_EQ(ours, list7z(path));
    // Two empty or cut-off listings would also be equal, so a minimum count shows that the tree
    // was really walked.
    EXPECT_GT(ours.size(), 300u);  // the many long names, the tree, the boot files

    // Every file's bytes, read through its extents, are 7z's extraction of it.
    TempDir out;
    // 7z wants the output folder joined to -o in one argument, without a space.
    auto x = base::runCollecting({"7z", "x", "-tudf", "-o" + out.path().string(), path});
    ASSERT_TRUE(x && x->outcome);
    std::size_t compared = 0;
    for (const auto& e : volume->entries) {
        if (e.directory) {
            continue;
        }
        std::ifstream f(out.path() / e.path, std::ios::binary);
        std::string want((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(fileBytes(img.fd.get(), e), want) << e.path;
        ++compared;
    }
    // Shows that the loop above did compare file contents and did not pass by skipping nearly
    // everything.
    EXPECT_GT(compared, 300u);
}

TEST(UdfReader, DamagedImagesGiveAnErrorOrATreeNeverACrash) {
    IMAGE_OR_SKIP(path, "small");
    // A private copy in memory, its descriptors and folders damaged a few bytes at a time.
    Opened img = openFile(path);
    // Damage goes to this memory file, so the cached image that other tests share stays as it was.
    // `all` keeps the undamaged bytes for the repairs.
    base::Fd copy(::memfd_create("udf-test", MFD_CLOEXEC));
    std::string all(img.size, '\0');
    ASSERT_EQ(::pread(img.fd.get(), all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
    ASSERT_EQ(::pwrite(copy.get(), all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
    // The descriptors, file entries and folders lie before the first file's bytes.
    auto volume = base::udf::readVolume(copy.get(), img.size);
    ASSERT_TRUE(volume) << volume.error();
    // Ends up as the lowest extent offset in the tree, the upper bound for the damage. Bytes
    // beyond it are file content, where a changed byte would tell nothing about the parser.
    std::uint64_t metadataEnd = img.size;
    for (const auto& e : volume->entries) {
        for (const auto& x : e.extents) {
            metadataEnd = std::min(metadataEnd, x.offset);
        }
    }
    // The first 16 sectors are the system area, which holds no volume structures, so damage there
    // would be wasted.
    const std::uint64_t from = 16 * base::udf::kSectorSize;
    // The distribution below needs its lower bound to be no higher than its upper one, metadataEnd
    // - 1.
    ASSERT_GT(metadataEnd, from);

    // The seed is fixed, so a failing round comes back with the same damage on the next run.
    std::mt19937_64 random(21);
    std::uniform_int_distribution<std::uint64_t> where(from, metadataEnd - 1);
    int errors = 0, trees = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::pair<std::uint64_t, char>> saved;
        // One to four bytes per round: round 0 damages one, round 3 four, round 4 one again.
        for (int k = 0; k < 1 + round % 4; ++k) {
            std::uint64_t at = where(random);
            // The old byte comes from `all`, not from the damaged copy. If one offset is drawn
            // twice in a round, both records hold the true original.
            saved.emplace_back(at, all[at]);
            char b = static_cast<char>(random());
            ASSERT_EQ(::pwrite(copy.get(), &b, 1, static_cast<off_t>(at)), 1);
        }
        // Some rounds also cut the image short.
        std::uint64_t size = round % 7 == 0 ? where(random) : img.size;
        // A cut image is cut by the size passed here alone; the memory file keeps its full length.
        // A read past `size` would therefore succeed, and the extent check below is what catches a
        // reader that ignores the limit.
        auto damaged = base::udf::readVolume(copy.get(), size);
        // Either result is acceptable for a damaged image. What must hold is that the call returns
        // and that a returned tree stays within bounds.
        damaged ? ++trees : ++errors;
        if (damaged) {
            for (const auto& e : damaged->entries) {
                for (const auto& x : e.extents) {
                    // Callers read extents without checking them again, so each must end at or
                    // before the size given. Extents of zeros are exempt, as nothing is read at
                    // their offset.
                    ASSERT_TRUE(x.zeros || x.offset + x.length <= size) << e.path;
                }
            }
        }
        // Puts the image back before the next round, so damage does not pile up until nearly every
        // round fails at the same early descriptor.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            ASSERT_EQ(::pwrite(copy.get(), &it->second, 1, static_cast<off_t>(it->first)), 1);
        }
    }
    // Both outcomes must occur: with errors alone the tree checks would never run, and with trees
    // alone the damage would be missing the structures.
    EXPECT_GT(errors, 0);
    EXPECT_GT(trees, 0);
}

/// `image` in a memory file.
Opened inMemory(const udfcraft::Image& image) {
    // Members are initialised in order, the descriptor and then the size, and the write below uses
    // both.
    Opened o{base::Fd(::memfd_create("udf-crafted", MFD_CLOEXEC)), image.bytes().size()};
    EXPECT_EQ(::pwrite(o.fd.get(), image.bytes().data(), o.size, 0), static_cast<ssize_t>(o.size));
    return o;
}

TEST(UdfReader, CraftedTreesAndAReserveSequenceThatStartsAfresh) {
    // The main sequence of the second image names partition 0 at the wrong place, then fails on
    // a partition map without a descriptor: the reserve sequence alone must be read.
    for (const auto& image : {udfcraft::windowsLike(), udfcraft::failedMainSequence()}) {
        Opened img = inMemory(image);
        auto volume = base::udf::readVolume(img.fd.get(), img.size);
        ASSERT_TRUE(volume) << volume.error();
        EXPECT_EQ(volume->name, "CRAFTED");
        std::map<std::string, std::string> files;
        std::vector<std::string> folders;
        for (const auto& e : volume->entries) {
            // push_back returns void, so the assignment is cast to void to give both arms of the
            // conditional the same type.
            e.directory ? folders.push_back(e.path)
                        : void(files[e.path] = fileBytes(img.fd.get(), e));
        }
        // A vector, so the order counts as well: a folder is listed before what lies in it. The
        // root has no entry.
        EXPECT_EQ(folders, (std::vector<std::string>{"sources", "efi", "efi/boot"}));
        EXPECT_EQ(files,
                  (std::map<std::string, std::string>{
                      {"bootmgr", "bootmgr bytes"},
                      {"sources/install.wim", std::string(2048, 'W') + std::string(100, 'I')},
                      {"efi/boot/bootx64.efi", "EFI boot"}}));
    }
}

TEST(UdfReader, ATreeOverTheBudgetIsRefusedWhole) {
    base::udf::Limits small, few;
    // Four folders, the root among them, and three files need at least 7 extents, so a limit of 3
    // is passed.
    small.maxExtents = 3;  // windowsLike() has 4 folders' and 3 files' extents
    // The six entries are three folders and three files; the root takes an extent but is not an
    // entry.
    few.maxEntries = 5;    // and 6 entries
    // Each row has a label, an image, its limits ({} means the defaults) and the words that name
    // the limit hit. The two nested rows differ in which limit stops them: a 64 MiB folder is over
    // the 8 MiB allowed for one folder, while folders of 8 MiB pass that check and 64 of them, 512
    // MiB together, break the 64 MiB total.
    const std::tuple<const char*, udfcraft::Image, base::udf::Limits, const char*> cases[] = {
        {"self-extending", udfcraft::selfExtendingFile(512), {}, "more than 65536 extents"},
        {"self-extending once", udfcraft::selfExtendingFile(1), {}, "more than 65536 extents"},
        {"zeros without end",
         udfcraft::selfExtendingFile(512, true),
         {},
         "more than 4096 allocation extent descriptors"},
        {"nested 64 MiB", udfcraft::nestedLongFolders(64, 64u << 20), {}, "larger than 8 MiB"},
        {"nested 8 MiB", udfcraft::nestedLongFolders(64, 8u << 20), {}, "more than 64 MiB"},
        {"long names", udfcraft::manyLongNames(8), {}, "more than 64 MiB"},
        {"extents", udfcraft::windowsLike(), small, "more than 3 extents"},
        {"entries", udfcraft::windowsLike(), few, "more than 5 entries"},
    };
    for (const auto& [name, image, limits, why] : cases) {
        Opened img = inMemory(image);
        auto volume = base::udf::readVolume(img.fd.get(), img.size, limits);
        ASSERT_FALSE(volume) << name;
        // Callers tell a refusal for size from a damaged image by isOverBudget, so the error must
        // be recognised by it. The text search then makes sure that the intended limit stopped the
        // read and not another one.
        EXPECT_TRUE(base::udf::isOverBudget(volume.error())) << name << ": " << volume.error();
        EXPECT_NE(volume.error().find(why), std::string::npos) << name << ": " << volume.error();
    }
    // Within the budget, folders at the largest size are read, one at a time.
    Opened nested = inMemory(udfcraft::nestedLongFolders(4, 8u << 20));
    auto volume = base::udf::readVolume(nested.fd.get(), nested.size);
    ASSERT_TRUE(volume) << volume.error();
    // Four folders give three entries because the outermost is the root. Together they hold 32
    // MiB, within the total of 64 MiB.
    EXPECT_EQ(volume->entries.size(), 3u);

    // The inspection says so in the words the page shows; a damaged tree says nothing of it.
    Opened over = inMemory(udfcraft::selfExtendingFile(512));
    auto inspection = base::inspectImage(over.fd.get(), over.size);
    // Going over the budget does not fail the inspection: the image is classed as raw, `tooLarge`
    // is set, and the reader's message appears in brackets inside the reason.
    EXPECT_EQ(inspection.kind, base::ImageInspection::Kind::raw);
    EXPECT_TRUE(inspection.tooLarge);
    EXPECT_EQ(inspection.reason,
              "its UDF file system is larger than any Windows installer's (more than 65536 "
              "extents)");
    udfcraft::Image broken = udfcraft::windowsLike();
    // A UDF descriptor starts with its tag identifier, so with this byte cleared the block no
    // longer passes for a file entry.
    broken.block(21)[0] = 0;  // install.wim's file entry
    Opened damaged = inMemory(broken);
    inspection = base::inspectImage(damaged.fd.get(), damaged.size);
    // The same reader fails here, but for damage, and that must not be reported as a matter of
    // size.
    EXPECT_FALSE(inspection.tooLarge);
    EXPECT_NE(inspection.reason.find("cannot be read"), std::string::npos) << inspection.reason;
}

TEST(DecodeCs0, EightAndSixteenBitNames) {
    using Bytes = std::vector<std::uint8_t>;
    // The first byte gives the width of the characters: 8 for one byte each, 16 for big-endian
    // pairs. The surrogate row works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0
    // 9F 98 80 in UTF-8. Rows marked false must give no value at all, not a partly decoded name.
    const std::tuple<Bytes, const char*, bool> cases[] = {
        {{8, 'b', 'o', 'o', 't'}, "boot", true},
        {{8, 0xDC, 'n'}, "\xC3\x9Cn", true},                       // Latin-1 Ü
        {{16, 0x00, 'a', 0x65, 0xE5}, "a\xE6\x97\xA5", true},      // a 日
        {{16, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80", true},  // a surrogate pair
        {{16, 0xD8, 0x3D}, "", false},                             // unpaired high
        {{16, 0xDE, 0x00, 0x00, 'a'}, "", false},                  // lone low
        {{16, 0x00}, "", false},                                   // odd length
        {{9, 'x'}, "", false},                                     // unknown encoding
        {{}, "", false},
    };
    for (const auto& [bytes, text, ok] : cases) {
        auto got = base::udf::decodeCs0(bytes.data(), bytes.size());
        EXPECT_EQ(got.has_value(), ok) << text;
        if (ok && got) {
            EXPECT_EQ(*got, text);
        }
    }
}

/// A copy of `path` in `dir` with each of `patches` (offset from the start, or from the end
/// when negative; bytes) written over it.
std::string patched(const std::string& path, const fs::path& dir,
                    std::vector<std::pair<std::int64_t, std::string>> patches) {
    // Several patched copies sit in one folder at the same time, and copy_file throws if its
    // target exists, so each call takes a new number.
    static int n = 0;
    std::string out = (dir / ("patched-" + std::to_string(++n) + ".iso")).string();
    fs::copy_file(path, out);
    // Opened without O_TRUNC, so bytes outside the patches stay as copied.
    base::Fd fd(::open(out.c_str(), O_WRONLY | O_CLOEXEC));
    const auto size = static_cast<std::int64_t>(fs::file_size(out));
    for (const auto& [offset, bytes] : patches) {
        // A negative offset counts back from the end: -2048 in a copy of 1048576 bytes writes at
        // 1046528, the start of its last sector.
        off_t at = offset >= 0 ? offset : size + offset;
        EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), at),
                  static_cast<ssize_t>(bytes.size()));
    }
    return out;
}

TEST(InspectImage, WindowsInstallersAndEverythingElse) {
    IMAGE_OR_SKIP(windows, "small");
    IMAGE_OR_SKIP(nowim, "nowim");
    TempDir dir;
    // An ISO 9660 image without UDF, as xorriso makes Linux images (here without the hybrid
    // parts, which the partition-table cases stand for).
    fs::create_directories(dir.path() / "tree/sources");
    // The plain image does hold an install.wim, but in its ISO 9660 tree. Its refusal must
    // therefore come from the lack of UDF and not from a missing file.
    std::ofstream(dir.path() / "tree/sources/install.wim") << "not in UDF";
    std::ofstream(dir.path() / "tree/bootmgr") << "x";
    std::string plain = (dir.path() / "plain.iso").string();
    auto made = base::runCollecting(
        {"xorriso", "-as", "mkisofs", "-quiet", "-o", plain, (dir.path() / "tree").string()},
        {.stderrToOutput = true});
    ASSERT_TRUE(made && made->outcome) << (made ? made->output : made.error().text);
    std::string tiny = (dir.path() / "tiny.img").string();
    std::ofstream(tiny) << "short";

    // Offset 510 is where an MBR has its signature, and "EFI PART" opens a GPT header in the
    // second sector, at 512 or 4096 depending on the sector size. The anchor descriptor is at
    // sector 256, byte 524288. The copies are made while this array is built, before the first
    // inspection.
    const std::tuple<std::string, bool, const char*> cases[] = {
        {windows, true, ""},
        {nowim, false, "holds no sources/install.wim"},
        {patched(windows, dir.path(), {{510, "\x55\xAA"}}), false, "partition table"},
        {patched(windows, dir.path(), {{512, "EFI PART"}}), false, "partition table"},
        {patched(windows, dir.path(), {{4096, "EFI PART"}}), false, "partition table"},
        // One anchor gone: the one in the last sector serves.
        {patched(windows, dir.path(), {{256 * 2048, std::string(16, '\0')}}), true, ""},
        // Both gone: UDF marks but nothing to read.
        {patched(windows, dir.path(),
                 {{256 * 2048, std::string(16, '\0')}, {-2048, std::string(16, '\0')}}),
         false, "cannot be read"},
        {plain, false, "no UDF"},
        {tiny, false, "too short"},
    };
    for (const auto& [path, isWindows, reason] : cases) {
        Opened img = openFile(path);
        auto got = base::inspectImage(img.fd.get(), img.size);
        EXPECT_EQ(got.kind == base::ImageInspection::Kind::windows, isWindows) << path;
        // Searching for "" succeeds in any string, so for the Windows rows this line checks
        // nothing and the block below does the work.
        EXPECT_NE(got.reason.find(reason), std::string::npos) << path << ": " << got.reason;
        if (isWindows) {
            EXPECT_EQ(got.installPath, "sources/install.wim");
            EXPECT_EQ(got.volumeName, "CCCOMA_X64FRE_EN-US_DV9");
            EXPECT_FALSE(base::unsplittableFile(got.volume, got.installPath));
        }
    }
}

TEST(UnsplittableFile, OnlyInstallWimMayExceedFourGiB) {
    // One byte over the limit. Together with the case of exactly kFatMaxFileSize below, it pins
    // the boundary: the limit itself is still allowed.
    const std::uint64_t big = base::kFatMaxFileSize + 1;
    // Builds a volume from paths and sizes alone; the extents and embedded bytes stay empty, so
    // files over the limit need no real data.
    auto volume = [&](std::vector<std::pair<std::string, std::uint64_t>> files) {
        base::udf::Volume v;
        for (auto& [path, size] : files) {
            v.entries.push_back({path, false, size, {}, {}});
        }
        return v;
    };
    EXPECT_FALSE(base::unsplittableFile(volume({{"sources/install.wim", big}, {"a", 1}}),
                                        "sources/install.wim"));
    // The exemption must also hold for an image that spells its names in capitals.
    EXPECT_FALSE(
        base::unsplittableFile(volume({{"SOURCES/INSTALL.WIM", big}}), "SOURCES/INSTALL.WIM"));
    EXPECT_FALSE(
        base::unsplittableFile(volume({{"x", base::kFatMaxFileSize}}), "sources/install.wim"));
    // Being the install file is not enough for the exemption: an oversized .esd is reported, and
    // the message must name it.
    auto esd =
        base::unsplittableFile(volume({{"sources/install.esd", big}}), "sources/install.esd");
    ASSERT_TRUE(esd);
    EXPECT_NE(esd->find("sources/install.esd"), std::string::npos);
    // A small install.wim does not excuse another file that is over the limit.
    EXPECT_TRUE(base::unsplittableFile(volume({{"sources/install.wim", 1}, {"huge.bin", big}}),
                                       "sources/install.wim"));
}

}  // namespace
