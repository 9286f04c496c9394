// The image formats on small fixtures made by the real tools: told by their first bytes, their
// recorded sizes read (or left to a counting pass), the broken and the refused ones named.
#include "helper/source/formats.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/sha256.h"
#include "helper/source/decode.h"
#include "test_util.h"

namespace helper {
namespace {

using namespace helper::testing;

// Checks format detection on literal headers, then builds real archives with command-line tools
// and feeds them to the size reader and the gzip decoder. The fixture writes two plain files, a
// test's shell commands turn them into archives in the same temporary folder, and the results are
// compared with the known plain sizes and bytes. A size query has three outcomes that the tests
// keep apart: a number, an empty optional when the size is not recorded, and an error text.
TEST(Formats, ToldByTheirFirstBytes) {
    struct Case {
        std::vector<std::uint8_t> head;
        Format format;
    };
    const std::vector<Case> cases = {
        {{0xFD, '7', 'z', 'X', 'Z', 0, 0, 4}, Format::xz},
        {{0x28, 0xB5, 0x2F, 0xFD, 0x24, 0}, Format::zstd},
        {{0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0}, Format::zstd},  // a skippable frame first
        {{0x1F, 0x8B, 8, 0}, Format::gzip},
        {{'B', 'Z', 'h', '9', 0x31}, Format::bzip2},
        {{'B', 'Z', 'h', 'x'}, Format::raw},
        {{'P', 'K', 3, 4, 20, 0}, Format::zip},
        {{'P', 'K', 5, 6, 0, 0}, Format::zip},    // an empty zip: refused later, as a zip
        {{0xEB, 0x63, 0x90, 0x10}, Format::raw},  // a boot sector
        {{0, 0, 0, 0, 0, 0, 0, 0}, Format::raw},  // an ISO's system area
        {{0xFD, '7'}, Format::raw},               // too short to be anything else
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detectFormat(c.head), c.format) << formatName(c.format);
    }
}

class FormatFiles : public ::testing::Test {
  protected:
    // A skip here also skips the test body. The random file barely compresses, so its archives
    // stay far longer than the 1000 or 2000 bytes kept by the cut fixtures.
    void SetUp() override {
        for (const char* tool : {"xz", "zstd", "gzip", "zip"}) {
            if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        writeFile(dir.path() / "a", randomBytes(300000, 3));
        writeFile(dir.path() / "b", std::vector<std::uint8_t>(1 << 20, 7));
    }
    /// Runs `script` in the fixture folder.
    void make(const std::string& script) {
        ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + script).c_str()), 0)
            << script;
    }
    // Detects the format from at most eight bytes, and from fewer when the file is shorter. pread
    // leaves the file offset alone but lseek moves it, so declaredSize receives a descriptor
    // standing at the end of the file.
    std::expected<std::optional<std::uint64_t>, std::string> sizeOf(const std::string& name) {
        Fd fd(::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC));
        std::uint8_t head[8] = {};
        auto n = ::pread(fd.get(), head, sizeof head, 0);
        auto size = static_cast<std::uint64_t>(::lseek(fd.get(), 0, SEEK_END));
        return declaredSize(detectFormat(std::span(head, static_cast<std::size_t>(n))), fd.get(),
                            size);
    }
    TempDir dir;
};

constexpr std::uint64_t kBoth = 300000 + (1 << 20);

TEST_F(FormatFiles, RecordedSizesAreReadAndTheOthersLeftToCounting) {
    // The size must be the sum over both streams, 300000 + 1048576 = 1348576; taking just one of
    // them would give a wrong total.
    make("xz -c a >two.xz && xz -c b >>two.xz");              // two streams
    make("zstd -q -c a >two.zst && zstd -q -c b >>two.zst");  // two frames
    make("cat a b | zstd -q -c >piped.zst");                  // no content size
    // A gzip trailer holds the length of its own member only, modulo 4 GiB, so it cannot be
    // trusted as the size of the whole.
    make("cat a b >ab && gzip -c ab >ab.gz");                 // only counting tells
    // The recursive zip also holds entries for the folders d and d/e, which must not count as
    // files: the answer is the 300000 bytes of x.
    make("zip -q -X one.zip ab && mkdir -p d/e && cp a d/e/x && zip -q -X -r folder.zip d");
    make("cat ab | zip -q -X -fz big.zip -");  // zip64 fields, from a pipe
    struct Case {
        const char* file;
        std::optional<std::uint64_t> size;
    };
    for (const Case& c :
         {Case{"two.xz", kBoth}, Case{"two.zst", kBoth}, Case{"piped.zst", {}}, Case{"ab.gz", {}},
          Case{"one.zip", kBoth}, Case{"folder.zip", 300000}, Case{"big.zip", kBoth}}) {
        auto size = sizeOf(c.file);
        ASSERT_TRUE(size) << c.file << ": " << size.error();
        // Two optionals are compared, so a size of 0 would not pass for an unrecorded one.
        EXPECT_EQ(*size, c.size) << c.file;
    }
}

// xz's index of every stream is read, however many there are up to the most allowed; past
// that the file is refused before liblzma's reading of them, whose time grows with their square.
TEST_F(FormatFiles, XzStreamsUpToTheMostAllowed) {
    make(
        "xz -c </dev/null >e1 && xz -c a >a.xz && for n in 2 4 8 16 32 64 128 256 512 1024 2048 "
        "4096; do cat e$((n / 2)) e$((n / 2)) >e$n; done && "
        "head -c $(($(stat -c%s e1) * 4095)) e4096 >4095.xz && cat a.xz 4095.xz >4096.xz && "
        "cat 4096.xz e1 >4097.xz && cp 4096.xz padded.xz && head -c 4096 /dev/zero >>padded.xz && "
        "cat 4095.xz >>padded.xz");
    auto size = sizeOf("4096.xz");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, 300000u);
    for (const char* name : {"4097.xz", "padded.xz"}) {
        size = sizeOf(name);
        ASSERT_FALSE(size) << name;
        EXPECT_EQ(size.error(), "it holds more than 4096 xz streams") << name;
    }
}

TEST_F(FormatFiles, BrokenAndRefusedImagesAreNamed) {
    // The cut keeps the header, so the file is still told as xz, but loses the index at its end.
    make("xz -c a >a.xz && head -c 1000 a.xz >cut.xz");
    make("zstd -q -c a >a.zst && head -c 1000 a.zst >cut.zst");
    make("cat b | zstd -q --long=27 -c >long.zst");  // from a pipe: the window stays 128 MiB
    // The central directory sits at the end of a zip, so the first 2000 bytes still start like a
    // zip but lack it.
    make("zip -q -X two.zip a b && zip -q -X one.zip a && head -c 2000 one.zip >cut.zip");
    make("cat b | xz --lzma2=dict=128MiB -c >huge.xz");  // a 128 MiB dictionary
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"cut.xz", "truncated"}, Case{"cut.zst", "truncated"},
                          Case{"long.zst", "128 MiB window"}, Case{"two.zip", "holds 2 files"},
                          Case{"cut.zip", "central directory is missing"},
                          Case{"huge.xz", "needs 129 MiB of memory"}}) {
        auto size = sizeOf(c.file);
        ASSERT_FALSE(size) << c.file;
        EXPECT_NE(size.error().find(c.says), std::string::npos) << c.file << ": " << size.error();
    }
}

// gzip: every member, zeros padding the end; bytes after the padding are an error.
TEST_F(FormatFiles, GzipMembersAndPaddingDecode) {
    make("gzip -c a >m.gz && gzip -c b >>m.gz && head -c 4096 /dev/zero >>m.gz");
    // The extra byte comes after the zeros, where it is neither padding nor the start of another
    // member.
    make("cp m.gz junk.gz && printf x >>junk.gz");
    auto decode = [&](const char* name) {
        Fd fd(::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC));
        auto size = static_cast<std::uint64_t>(::lseek(fd.get(), 0, SEEK_END));
        std::vector<std::uint8_t> out;
        auto r = decodeImage(Format::gzip, fd.get(), size,
                             [&](std::span<const std::byte> piece) {
                                 auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
                                 out.insert(out.end(), p, p + piece.size());
                                 return true;
                             },
                             {});
        return std::pair{r, out};
    };
    auto [r, out] = decode("m.gz");
    ASSERT_TRUE(r) << r.error();
    // The result counts decoded bytes, not the compressed ones read.
    EXPECT_EQ(*r, kBoth);
    auto want = readFile(dir.path() / "a");
    auto b = readFile(dir.path() / "b");
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(out, want);
    // The output is ignored because both members come before the stray byte and may already have
    // been delivered.
    auto [junk, ignored] = decode("junk.gz");
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().find("data follows"), std::string::npos) << junk.error();
}

TEST(XzThreads, OnePerProcessorWithinAQuarterOfTheMemory) {
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        unsigned processors;
        std::uint64_t memory;
        std::uint32_t threads;
        std::uint64_t bound;
    };
    for (const Case& c : {Case{0, 0, 1, kXzMemlimit},  // nothing known: one, within a block's
                          Case{2, 256 * MiB, 2, kXzMemlimit}, Case{15, 1024 * MiB, 15, 256 * MiB},
                          Case{64, 24576 * MiB, 16, 512 * MiB}}) {
        auto xz = xzThreadsFor(c.processors, c.memory);
        EXPECT_EQ(xz.threads, c.threads) << c.processors;
        EXPECT_EQ(xz.memory, c.bound) << c.memory;
    }
}

// Multi-block xz through the threaded decoder: byte-exact however many threads and whatever
// their memory, a block too large for the threads' bound decoded on its own; a cut or damaged
// file, or a block beyond the per-block limit, named as on one thread.
TEST_F(FormatFiles, XzBlocksDecodeOnThreadsOrAloneByteExact) {
    make("cat a b a b a b >m && head -c 100M /dev/zero >z && cat z m >zm");
    make("xz -T4 -1 --block-size=256KiB -c m >blocks.xz && xz -T1 -1 -c m >single.xz");
    // A first block of 100 MiB (its sizes in its header), then small ones.
    make("xz -T2 -1 --block-size=128MiB --block-list=100MiB,1MiB -c zm >big-block.xz");
    make(
        "head -c $(($(stat -c%s blocks.xz) / 2)) blocks.xz >cut.xz && cp blocks.xz bad.xz && "
        "printf '\\377' | dd of=bad.xz bs=1 seek=$(($(stat -c%s blocks.xz) / 2)) conv=notrunc "
        "status=none");
    make("cat b b | xz -T2 --block-size=1MiB --lzma2=dict=128MiB -c >huge.xz");
    auto sum = [&](const char* name) {
        const auto bytes = readFile(dir.path() / name);
        base::Sha256 hash;
        hash.update(std::as_bytes(std::span(bytes)));
        return hash.finishHex();
    };
    const std::string m = sum("m"), zm = sum("zm");
    auto decode = [&](const char* name, XzThreads xz) {
        Fd fd(::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC));
        auto size = static_cast<std::uint64_t>(::lseek(fd.get(), 0, SEEK_END));
        base::Sha256 hash;
        auto r = decodeImage(
            Format::xz, fd.get(), size,
            [&](std::span<const std::byte> piece) {
                hash.update(piece);
                return true;
            },
            {}, xz);
        return r ? std::expected<std::string, std::string>(hash.finishHex())
                 : std::unexpected(r.error());
    };
    constexpr std::uint64_t MiB = 1 << 20;
    const XzThreads one{1, kXzMemlimit}, many{16, kXzThreadsMemoryMost}, tight{4, 80 * MiB};
    for (XzThreads xz : {one, many, tight}) {
        const std::string setup =
            std::to_string(xz.threads) + " threads in " + std::to_string(xz.memory / MiB) + " MiB";
        for (const auto& [file, want] : {std::pair{"blocks.xz", m}, std::pair{"single.xz", m},
                                         std::pair{"big-block.xz", zm}}) {
            auto got = decode(file, xz);
            ASSERT_TRUE(got) << file << ", " << setup << ": " << got.error();
            EXPECT_EQ(*got, want) << file << ", " << setup;
        }
        for (const auto& [file, says] :
             {std::pair{"cut.xz", "truncated"}, std::pair{"bad.xz", "corrupt"},
              std::pair{"huge.xz", "needs more memory to decode than allowed"}}) {
            auto got = decode(file, xz);
            ASSERT_FALSE(got) << file << ", " << setup;
            EXPECT_NE(got.error().find(says), std::string::npos)
                << file << ", " << setup << ": " << got.error();
        }
    }
}

}  // namespace
}  // namespace helper
