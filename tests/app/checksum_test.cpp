// The published checksum: sums-file lines, which files are looked for beside an image and which
// one answers, the image's SHA-256 against sha256sum's, and the bound operations (progress
// events, a checksum stopped by the next one or by CancelChecksum). Also the dialog's filters.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/image_kinds.h"
#include "app/sha256.h"
#include "app/sums.h"
#include "helper/source/save_file.h"
#include "shell/bindings.h"
#include "support.h"

namespace {

using apptest::RecordingHost;
using apptest::TempDir;
using Names = std::vector<std::string>;

// Two digests as distributions print them: lower case, and the same one in upper case.
const std::string kHex = "5f6a2ab9cb4f52bd24d2df4d38b1b0b2d1d6b8a0c5f0a33c7c3b6c1c1d2e3f40";
// A second well-formed digest of 64 digits, different from `kHex`, so a test with two sums can
// tell which line or file the answer came from.
const std::string kOther = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
std::string upper(std::string s) {
    // The inner cast matters for bytes above 127: where `char` is signed they would reach
    // `std::toupper` as negative values, which is undefined behaviour.
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Each line is parsed alone, and the optional name does two jobs: a value means the line must be
// read and give exactly that name, nothing means it must be refused. The near misses vary one
// thing at a time, such as a digest one digit short, a 'g' among the hex digits, or a tab in place
// of the space.
TEST(SumsLine, ReadsTheGnuAndBsdFormsAndNothingElse) {
    struct Case {
        std::string line;
        std::optional<std::string> name;  // nothing: not a SHA-256 line
    };
    // 128 hex digits is the length of a SHA-512. A parser that took the first 64 digits and
    // ignored the rest would wrongly accept these lines.
    const std::string sha512(128, 'a');
    const Case cases[] = {
        // sha256sum: text and binary markers, a single space, a carriage return.
        {kHex + "  debian-12.iso", "debian-12.iso"},
        {kHex + " *debian-12.iso", "debian-12.iso"},
        {kHex + " debian-12.iso", "debian-12.iso"},
        {kHex + "  debian-12.iso\r", "debian-12.iso"},
        {upper(kHex) + "  debian-12.iso", "debian-12.iso"},
        {kHex + "  my image (copy 2).img.xz", "my image (copy 2).img.xz"},
        {kHex + "   leading blank.iso", " leading blank.iso"},
        {kHex + "  sub/debian.iso", "sub/debian.iso"},  // read; matching refuses it (below)
        // sha256sum's escaped names: '\' before the digest, "\\", "\n", "\r" in the name.
        {"\\" + kHex + "  back\\\\slash.iso", "back\\slash.iso"},
        {"\\" + kHex + "  two\\nlines.iso", "two\nlines.iso"},
        {"\\" + kHex + "  bad\\qescape.iso", std::nullopt},
        {"\\" + kHex + "  trailing\\", std::nullopt},
        // BSD and OpenSSL forms.
        {"SHA256 (Fedora-IoT-40.raw.xz) = " + kHex, "Fedora-IoT-40.raw.xz"},
        {"SHA256 (Fedora-IoT-40.raw.xz) = " + upper(kHex) + "\r", "Fedora-IoT-40.raw.xz"},
        {"SHA256(debian.iso)= " + kHex, "debian.iso"},
        {"SHA2-256(debian.iso)= " + kHex, "debian.iso"},
        {"SHA256 (odd) = name.iso) = " + kHex, "odd) = name.iso"},
        {"\\SHA256 (a\\nb.iso) = " + kHex, "a\nb.iso"},
        // Other digests, other lines, broken lines.
        {"SHA512 (debian.iso) = " + sha512, std::nullopt},
        {"SHA1 (debian.iso) = " + kHex.substr(0, 40), std::nullopt},
        {"MD5 (debian.iso) = " + kHex.substr(0, 32), std::nullopt},
        {sha512 + "  debian.iso", std::nullopt},
        {kHex.substr(0, 40) + "  debian.iso", std::nullopt},
        {kHex.substr(0, 32) + "  debian.iso", std::nullopt},
        {kHex.substr(0, 63) + "g  debian.iso", std::nullopt},
        {"SHA256 (debian.iso) = " + kHex.substr(1), std::nullopt},
        {"SHA256 () = " + kHex, std::nullopt},
        {kHex + "  ", std::nullopt},
        {kHex + " *", std::nullopt},
        {kHex, std::nullopt},
        {kHex + "\tdebian.iso", std::nullopt},
        {"-----BEGIN PGP SIGNED MESSAGE-----", std::nullopt},
        {"Hash: SHA256", std::nullopt},
        {"# Fedora-IoT-40.raw.xz: 786432000 bytes", std::nullopt},
        {"iQIzBAEBCAAdFiEEBgv2g8PqBvTgzUY+jAVmL0rM2S0FAmX3M8UACgkQjAVmL0rM", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parseSumsLine(c.line);
        // An assertion rather than an expectation: past this point both optionals are known to
        // agree, so `*c.name` below is only read when it holds a value.
        ASSERT_EQ(parsed.has_value(), c.name.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->name, *c.name);
            // The expected digest is `kHex` for the upper-case inputs too, so the parser has to
            // hand out digests in lower case. Callers can then compare them as plain strings.
            EXPECT_EQ(parsed->hex, kHex);
        }
    }
}

// The image is `debian.iso` in all the table's cases. A leading "./" is dropped before names are
// compared, but any other folder part makes the line count as another file. Repeating one digest
// is harmless, while two different digests for the name give no answer instead of the first one.
// `bare` tells whether a digest without a name may count.
TEST(PublishedDigest, MatchesTheImagesBareNameOnly) {
    struct Case {
        const char* what;
        std::string text;
        bool bare;
        std::optional<std::string> digest;
    };
    // Ends in a line feed so that it can be put before or after another line in the cases. Its
    // name also starts with "debian", so a match on part of the name would show up as the wrong
    // digest.
    const std::string other = kOther + "  debian-12-netinst.iso\n";
    const Case cases[] = {
        {"among other files", other + kHex + "  debian.iso\n" + other, false, kHex},
        {"CRLF line ends", kOther + "  a.iso\r\n" + kHex + " *debian.iso\r\n", false, kHex},
        {"a leading ./", kHex + "  ./debian.iso\n", false, kHex},
        {"no line names it", other, false, std::nullopt},
        {"the name in another case", kHex + "  DEBIAN.ISO\n", false, std::nullopt},
        {"a folder before it", kHex + "  sub/debian.iso\n", false, std::nullopt},
        {"a parent folder", kHex + "  ../debian.iso\n", false, std::nullopt},
        {"an absolute path", kHex + "  /home/u/debian.iso\n", false, std::nullopt},
        {"./ then a folder", kHex + "  ./sub/debian.iso\n", false, std::nullopt},
        {"the same line twice", kHex + "  debian.iso\n" + kHex + " *debian.iso\n", false, kHex},
        {"two different digests", kHex + "  debian.iso\n" + kOther + "  debian.iso\n", false,
         std::nullopt},
        {"the last line without a line end", other + kHex + "  debian.iso", false, kHex},
        {"a bare digest in <image>.sha256", "  " + upper(kHex) + " \r\n", true, kHex},
        {"a bare digest in a shared file", kHex + "\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares whole optionals, so a case that expects nothing fails if any digest comes back.
        EXPECT_EQ(publishedDigestFor(c.text, "debian.iso", c.bare), c.digest);
    }

    // Fedora's CHECKSUM: a clear-signed message with comments and the SHA-256 in BSD form.
    const std::string fedora =
        "-----BEGIN PGP SIGNED MESSAGE-----\n"
        "Hash: SHA256\n"
        "\n"
        "# Fedora-IoT-40.20240422.0.x86_64.raw.xz: 744148364 bytes\n"
        "SHA256 (Fedora-IoT-40.20240422.0.x86_64.raw.xz) = " +
        kHex +
        "\n"
        "-----BEGIN PGP SIGNATURE-----\n"
        "\n"
        "iQIzBAEBCAAdFiEEBgv2g8PqBvTgzUY+jAVmL0rM2S0FAmX3M8UACgkQjAVmL0rM\n"
        "=abcd\n"
        "-----END PGP SIGNATURE-----\n";
    // The PGP header, the comment that also contains the image's name, and the signature lines all
    // have to be passed over to reach the one BSD line.
    EXPECT_EQ(publishedDigestFor(fedora, "Fedora-IoT-40.20240422.0.x86_64.raw.xz", false), kHex);
    // A header line of the signed message must not be found as if its text were a file name.
    EXPECT_EQ(publishedDigestFor(fedora, "Hash: SHA256", false), std::nullopt);
}

TEST(SumsLookup, TriesTheImagesOwnFileFirstThenTheSharedOnesThenFedoras) {
    // The names are listed out of order on purpose, with B before A among the CHECKSUM files, so
    // the expected list shows that the function sorts them itself. Signatures, the SHA-512 list
    // and another image's .sha256 are there to be left out.
    const Names entries = {"Fedora-B-CHECKSUM", "Fedora-A-CHECKSUM", "SHA256SUMS",
                           "SHA256SUMS.gpg",    "SHA256SUMS.sign",   "SHA256SUMS.txt",
                           "debian.iso",        "debian.iso.sha256", "other.iso.sha256",
                           "sha256sum.txt",     "sha256sums.txt",    "sha512sum.txt"};
    EXPECT_EQ(sumsFileCandidates("debian.iso", entries),
              (Names{"debian.iso.sha256", "SHA256SUMS", "SHA256SUMS.txt", "sha256sum.txt",
                     "sha256sums.txt", "Fedora-A-CHECKSUM", "Fedora-B-CHECKSUM"}));
    EXPECT_EQ(sumsFileCandidates("debian.iso", {"debian.iso", "README"}), Names{});
    // The image itself is never read as a sums file, whatever its name.
    EXPECT_EQ(sumsFileCandidates("SHA256SUMS", {"SHA256SUMS", "x-CHECKSUM"}), Names{"x-CHECKSUM"});
}

// GoogleTest makes a new fixture object for each test, so each starts with its own folder and no
// sums files from the test before. `image()` only builds the path; a test that needs the image
// there writes it with `put`.
class SumsFolder : public ::testing::Test {
  protected:
    std::string image() const { return dir / "debian.iso"; }
    void put(const std::string& name, const std::string& text) const {
        apptest::writeFile(dir / name, text);
    }
    TempDir dir;
};

// Files are added from the lowest precedence to the highest and none is removed, so each new one
// has to win over those already there. The digests alternate between `kOther` and `kHex`, which
// makes an answer from the previous file visible.
TEST_F(SumsFolder, TheFirstFileThatNamesTheImageAnswers) {
    put("debian.iso", "image");
    EXPECT_EQ(findPublishedSum(image()), std::nullopt);

    put("SHA256SUMS", kOther + "  other.iso\n");  // names another image only
    EXPECT_EQ(findPublishedSum(image()), std::nullopt);

    // SHA256SUMS comes earlier in the order but names another image, so the search has to go on
    // past it to this file instead of stopping at the first one that exists.
    put("x86_64-CHECKSUM", "SHA256 (debian.iso) = " + kOther + "\n");
    auto found = findPublishedSum(image());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, "x86_64-CHECKSUM");
    EXPECT_EQ(found->expected, kOther);

    put("SHA256SUMS.txt", kHex + "  debian.iso\n");
    found = findPublishedSum(image());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, "SHA256SUMS.txt");  // before *-CHECKSUM, whatever it says
    EXPECT_EQ(found->expected, kHex);

    // No name on the line: it is accepted because the file is named after the image. The same text
    // in a shared file would give nothing.
    put("debian.iso.sha256", kOther + "\n");  // the image's own file, a bare digest
    found = findPublishedSum(image());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, "debian.iso.sha256");
    EXPECT_EQ(found->expected, kOther);
}

// The .sha256 the helper's save writes beside an image is the one the image's lookup finds, for
// names sha256sum escapes too.
TEST_F(SumsFolder, FindsTheSumASaveWritesBesideItsImage) {
    for (std::string name :
         {"SanDisk-2027-01-03.img.zst", "a b.img", "back\\slash.img.xz", "two\nlines.img.gz"}) {
        put(name, "image");
        // Writer and reader are tested against each other, so a change to the escaping on one side
        // alone fails here. The backslash and the line feed are the names that need escaping.
        put(name + ".sha256", helper::sumsLineFor(kHex, name));
        auto found = findPublishedSum(dir / name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->file, name + ".sha256");
        EXPECT_EQ(found->expected, kHex);
    }
}

TEST_F(SumsFolder, PassesOverWhatIsNotASmallReadableFile) {
    put("debian.iso", "image");
    // The only usable file, and behind the others in the order, so it answers only if every one of
    // them is skipped and the search carries on.
    put("sha256sum.txt", kHex + "  debian.iso\n");
    // Before it in the order: a folder, a FIFO (which must not be waited on), a file too big to
    // be a sums file, a dangling link.
    apptest::makeDirs(dir / "SHA256SUMS");
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "SHA256SUMS.txt").c_str(), 0600), 0);
    put("debian.iso.sha256", kOther + "  debian.iso\n");
    // Grows the file to 16 MiB plus one byte, 16777217 in all, by adding zeros. Its first line
    // still names the image with `kOther`, so only the size keeps it from answering.
    ASSERT_EQ(::truncate((dir / "debian.iso.sha256").c_str(), (16 << 20) + 1), 0);
    auto found = findPublishedSum(image());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, "sha256sum.txt");
    EXPECT_EQ(found->expected, kHex);

    EXPECT_EQ(findPublishedSum(dir / "missing-folder/debian.iso"), std::nullopt);
    EXPECT_EQ(findPublishedSum(dir / ""), std::nullopt);
    EXPECT_EQ(findPublishedSum(""), std::nullopt);
}

TEST_F(SumsFolder, FindChecksumGivesThePageAnObjectOrNull) {
    App app;
    auto binding = shell::bind("main.App.FindChecksum", &app, &App::FindChecksum);
    put("debian.iso", "image");
    // Goes through the bound handler with a JSON array of arguments, so the conversion of the
    // argument and of the result is covered along with the lookup.
    auto json = binding.handler(nlohmann::json::array({image()}));
    ASSERT_TRUE(json);
    // Two levels: the handler's result holds a value because the call succeeded, and that value is
    // JSON null because no sum was found. Finding none is not an error.
    EXPECT_EQ(*json, nullptr);

    put("SHA256SUMS", "SHA256 (debian.iso) = " + upper(kHex) + "\n");
    json = binding.handler(nlohmann::json::array({image()}));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, (nlohmann::json{{"file", "SHA256SUMS"}, {"expected", kHex}}));
}

/// sha256sum's digest of the file at `path`.
std::string sha256sum(const std::string& path) {
    auto ran = apptest::run({"sha256sum", path});
    // An expectation, because GoogleTest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(ran.ok());
    // The output starts with the 64 hex digits. This holds for paths without a backslash or line
    // break; for those sha256sum puts a backslash first.
    return ran.output.substr(0, 64);
}

/// `size` bytes that differ from place to place.
std::string varied(std::size_t size) {
    std::string bytes(size, '\0');
    // A xorshift generator with a fixed start, so each run gets the same bytes. The start must not
    // be zero: shifts and XORs of zero stay zero, and the whole file would be zeros.
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// 55 bytes is the most that fits one 64-byte block with the padding, 55 + 1 + 8 = 64, and 56 needs
// a second block. One byte over 1 MiB leaves a last piece of a single byte. The expected digests
// come from the sha256sum tool, not from the code under test.
TEST(Sha256OfFile, AgreesWithSha256sumAcrossSizesAndReportsEachPercentOnce) {
    TempDir dir;
    // Around the hash's 64-byte blocks and the 1 MiB pieces the file is read in.
    for (std::size_t size : {0u, 1u, 55u, 56u, 64u, 1000u, 1u << 20, (1u << 20) + 1, 5u << 20}) {
        SCOPED_TRACE(size);
        const std::string path = dir / (std::string("f") + std::to_string(size));
        apptest::writeFile(path, varied(size));
        std::vector<int> percents;
        auto hex =
            sha256OfFile(path, {.progress = [&](int p) { percents.push_back(p); }, .stopped = {}});
        ASSERT_TRUE(hex) << hex.error();
        EXPECT_EQ(*hex, sha256sum(path));
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        // Sorted with no equal neighbours means strictly rising, so no percentage is reported
        // twice and none goes backwards.
        EXPECT_TRUE(std::ranges::is_sorted(percents) &&
                    std::ranges::adjacent_find(percents) == percents.end());
        // An empty file has to end at 100 like the rest, but its first report is left open, since
        // there is no part of it still to read.
        if (size > 0) {
            EXPECT_EQ(percents.front(), 0);
        }
    }
    // Nothing was fed in, so this is the SHA-256 of empty input, written out to have one check
    // that does not depend on the tool.
    EXPECT_EQ(Sha256().finishHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256OfFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    apptest::makeDirs(dir / "folder");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing.iso", dir / "missing.iso: No such file or directory"},
        {dir / "fifo", dir / "fifo: not a regular file"},
        {dir / "folder", dir / "folder: not a regular file"},
    };
    for (const auto& c : cases) {
        // The FIFO has no writer, so waiting on it would hang here. The exact texts are compared
        // because the path in front is part of the message.
        auto hex = sha256OfFile(c.path);
        ASSERT_FALSE(hex);
        EXPECT_EQ(hex.error(), c.error);
    }
}

/// A host that runs `onProgress` inside the checksum's own progress event, on its thread: the
/// place where a stop or a later checksum lands at a known point of the work.
class HookHost : public RecordingHost {
  public:
    std::function<void(int)> onProgress;
    void emitEvent(std::string name, nlohmann::json::array_t data) override {
        // Read before the next line moves `data` away. Other events give -1, which never runs the
        // hook.
        int percent = name == "checksum:progress" ? data.at(0).get<int>() : -1;
        RecordingHost::emitEvent(std::move(name), std::move(data));
        if (percent >= 0 && onProgress) {
            // The hook is cleared before it is called, not after. A hook that starts another
            // checksum causes more progress events inside this call, and with the hook still set
            // it would call itself again and again.
            auto hook = std::exchange(onProgress, nullptr);  // once
            hook(percent);
        }
    }
};

class ChecksumOps : public ::testing::Test {
  protected:
    ChecksumOps() {
        app.startup(shell::ShellContext{&host});
        // 4 MiB is several read pieces, so there is work left after the first progress event for a
        // stop to cut short.
        apptest::writeFile(big, varied(4 << 20));
        apptest::writeFile(small, "small image");
    }
    std::vector<nlohmann::json::array_t> progressEvents() const {
        std::vector<nlohmann::json::array_t> data;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e.name, "checksum:progress");
            data.push_back(e.data);
        }
        return data;
    }
    // The order of these members matters. `dir` comes first because `big` and `small` are built
    // from it, and `host` comes before `app` so that it is destroyed after the `app` that was
    // given its address.
    TempDir dir;
    const std::string big = dir / "big image.img.xz";
    const std::string small = dir / "small.iso";
    HookHost host;
    App app;
};

TEST_F(ChecksumOps, ReportsProgressWithThePathAndReturnsTheDigest) {
    auto hex = app.ChecksumImage(big);
    ASSERT_TRUE(hex) << hex.error();
    EXPECT_EQ(*hex, sha256sum(big));
    auto events = progressEvents();
    // At least one report between the first and the last, so progress is sent during the work and
    // not just at its ends.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (nlohmann::json::array_t{0, big}));
    EXPECT_EQ(events.back(), (nlohmann::json::array_t{100, big}));
}

TEST_F(ChecksumOps, CancelChecksumStopsTheOneUnderWay) {
    // Runs inside the first event, at 0 percent and on the checksum's own thread, so the stop
    // lands at the same point each time without any waiting.
    host.onProgress = [this](int) { app.CancelChecksum(); };
    auto hex = app.ChecksumImage(big);
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.error(), "cancelled");
    // The last event is still the one at 0 percent: after the stop, no further progress goes out.
    EXPECT_EQ(progressEvents().back(), (nlohmann::json::array_t{0, big}));

    // The next one runs to its end.
    hex = app.ChecksumImage(small);
    // The cancel applied to the checksum then running and does not carry over to the next.
    ASSERT_TRUE(hex);
    EXPECT_EQ(*hex, sha256sum(small));
}

TEST_F(ChecksumOps, ALaterChecksumStopsTheEarlierOne) {
    // A default `std::expected` already holds an empty string, so it is the digest comparison at
    // the end that proves the inner checksum ran.
    std::expected<std::string, std::string> later;
    // The small file is hashed to its end while the big one is still on the stack below it. When
    // the outer call resumes, it has to see that a later one has begun and give up.
    host.onProgress = [&](int) { later = app.ChecksumImage(small); };
    auto earlier = app.ChecksumImage(big);
    ASSERT_FALSE(earlier);
    EXPECT_EQ(earlier.error(), "cancelled");
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, sha256sum(small));
}

TEST(ImageFilters, TheSaveDialogOffersEachFormatZstdFirstAndASafeName) {
    RecordingHost host;
    App app;
    app.startup(shell::ShellContext{&host});
    // The recording host answers no dialog, so the call gives nothing back. What is tested is the
    // request the host recorded.
    EXPECT_FALSE(app.SaveFileDialog("Acme/Stick-2027-01-03.img.zst"));
    const auto dialogs = host.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& options = dialogs.front();
    EXPECT_TRUE(options.save);
    // The slash in the suggested name has become a hyphen, so it is a plain file name and not a
    // path into a folder "Acme".
    EXPECT_EQ(options.defaultFilename, "Acme-Stick-2027-01-03.img.zst");
    Names patterns;
    // Patterns are gathered across the filters, so the check covers their overall order and not
    // how they are grouped.
    for (const auto& filter : options.filters) {
        patterns.insert(patterns.end(), filter.patterns.begin(), filter.patterns.end());
    }
    EXPECT_EQ(patterns, (Names{"*.img.zst", "*.img", "*.img.xz", "*.img.gz"}));
}

TEST(ImageFilters, DiskImagesInAnyCaseThenAllFiles) {
    RecordingHost host;
    App app;
    app.startup(shell::ShellContext{&host});
    EXPECT_FALSE(app.OpenFileDialog());  // the recording host answers no dialog
    ASSERT_EQ(host.dialogs().size(), 1u);
    const auto filters = host.dialogs().front().filters;
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].displayName, "Disk images");
    EXPECT_EQ(filters[1].displayName, "All files");

    // What each filter shows, read as the dialog reads its patterns (any case of letters).
    auto shows = [](const shell::FileFilter& filter, const std::string& name) {
        return std::ranges::any_of(filter.patterns, [&](const std::string& p) {
            // `fnmatch` returns 0 for a match. FNM_CASEFOLD, a GNU extension, ignores case, so
            // "y.Img.Zst" matches a lower-case pattern.
            return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
        });
    };
    const Names images = {"debian-12.iso", "DEBIAN-12.ISO",  "raspios.img.xz", "Fedora.raw.xz",
                          "haos.img.zst",  "armbian.img.gz", "sd.bin.bz2",     "pi.zip",
                          "x.iso.gz",      "y.Img.Zst",      "z.raw",          "fw.bin"};
    // Near misses: a compressed file needs an image ending before the compression one, so "x.xz"
    // and "linux.tar.gz" stay out. "image.img.xz.part" shows that a pattern has to match up to the
    // end of the name, and "iso" that the dot is needed.
    const Names others = {"SHA256SUMS",   "debian.iso.sha256", "notes.txt", "src.tar.xz",
                          "linux.tar.gz", "image.img.xz.part", "iso",       "x.qcow2",
                          "x.xz",         "x.img.lz4"};
    for (const auto& name : images) {
        EXPECT_TRUE(shows(filters[0], name)) << name;
        EXPECT_TRUE(shows(filters[1], name)) << name;
    }
    for (const auto& name : others) {
        EXPECT_FALSE(shows(filters[0], name)) << name;
        EXPECT_TRUE(shows(filters[1], name)) << name;
    }
}

}  // namespace
