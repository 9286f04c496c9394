// The ERROR line's code and fields: what the failures of the helper's own checks print, against
// the example lines the page is tested with (tests/i18n/helper-errors.txt).
#include "helper/failure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "helper/stop.h"
#include "helper/target/disk.h"

namespace helper {
namespace {

// Keeps the lines that start as the helper's error or failed eject output and drops the rest. A
// file that cannot be opened gives an empty list, so the callers have to guard against a test that
// passes for want of lines.
std::vector<std::string> exampleLines() {
    std::ifstream in(VANTELIO_HELPER_ERRORS);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ERROR:") || line.starts_with("EJECT:failed ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Takes the failure by value and returns the changed copy, so a drive state can be set on a
// temporary inside the table below.
Failure withDrive(Failure f, DriveState drive) {
    f.drive = drive;
    return f;
}

TEST(ErrorLine, TheHelpersFailuresPrintTheLinesThePageIsTestedWith) {
    const auto lines = exampleLines();
    ASSERT_FALSE(lines.empty());
    // The failures come from the functions that make them, so a change of wording there shows up
    // here. Reading error() needs a call that really failed: each size given to imageFits is above
    // the capacity, in one case by a single byte, 4'000'000'001 against 4'000'000'000.
    const Failure cases[] = {
        imageFits(4'200'000'000, "/home/me/x.iso", 4'000'000'000, "/dev/sdb").error(),
        imageFits(4'000'000'001, "/home/me/Téléchargements/debian 12.iso", 4'000'000'000,
                  "/dev/sdb")
            .error(),
        imageFits(8'100'000'000, "/home/me/x.img.xz", 8'000'000'000, "/dev/sdb", SizeKind::decoded)
            .error(),
        imageFits(16'000'000'001, "/home/me/bomb.img.gz", 16'000'000'000, "/dev/sdb",
                  SizeKind::decodedAtLeast)
            .error(),
        refuse("/dev/sda", "it is not attached over USB", codes::notUsb).error(),
        refuse("/dev/sdb", "cannot tell who asked for the job: no user has uid 4242").error(),
        refuse("/dev/sdb", "/dev/sdb1 holds the image being burnt (mounted on /media/me/My Stick)",
               codes::holdsImageMounted, {{"member", "/dev/sdb1"}, {"mount", "/media/me/My Stick"}})
            .error(),
        // No code of its own: told by its exit status, the message its detail.
        Failure{ExitCode::badArguments, "vantelio-helper was started with an option twice"},
        withDrive(stopped(kStopLine, "while writing /dev/sdb").error(), DriveState::wiped),
        withDrive(stopped(SIGTERM, "while writing /dev/sdb").error(), DriveState::wiped),
        withDrive(stopped(SIGINT, "while verifying /home/me/x.img.xz").error(),
                  DriveState::notSaved),
        stopped(kStopLine, "before anything was changed").error(),
        withDrive(stopped(kStopLine, "before anything was read").error(), DriveState::notSaved),
        stopped(kStopLine, "before writing /dev/sdb").error(),
        withDrive(
            stopped(kStopLine, "while renaming /home/me/x.img (it may have been saved)").error(),
            DriveState::notSaved),
        stopped(kStopLine, "while planning the image's files").error(),
        stopped(kStopLine, "while planning the image's files for /dev/sdb").error(),
        stopped(kStopLine, "while splitting sources/install.wim").error(),
        stopped(kStopLine, "while doing something new").error(),
    };
    for (const Failure& f : cases) {
        const std::string line = "ERROR:" + errorOutput(f);
        SCOPED_TRACE(line);
        // The example is looked up by its sentence and then compared as a whole, so a wrong field
        // is reported as a difference and not as a missing line. The tab at the end keeps a
        // sentence from matching a longer one that begins the same way.
        const std::string sentence = "ERROR:" + errorLine(f) + '\t';
        auto example = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.starts_with(sentence); });
        ASSERT_NE(example, lines.end()) << "no example line with this sentence";
        EXPECT_EQ(line, *example);
    }
}

TEST(ErrorLine, EveryCodeHasAnExampleLineAndEveryExampleAKnownCode) {
    // A set drops repeated entries, so a size below that of the array means a code was listed
    // twice.
    const std::set<std::string_view> known(std::begin(codes::kAll), std::end(codes::kAll));
    EXPECT_EQ(known.size(), std::size(codes::kAll)) << "a code is listed twice";
    std::set<std::string> seen;
    for (const std::string& line : exampleLines()) {
        const auto at = line.find("\tcode=");
        ASSERT_NE(at, std::string::npos) << line;
        // "\tcode=" is six characters long, and the code runs to the next space. With the tab at
        // 10 and "code=drive-held drive=..." after it, the space is at 26, so ten characters are
        // taken from 16. If no space follows, substr stops at the end of the line.
        const std::string code = line.substr(at + 6, line.find(' ', at) - at - 6);
        EXPECT_TRUE(known.contains(code)) << line;
        seen.insert(code);
    }
    // The other direction: a code added to kAll fails here until an example line uses it.
    for (std::string_view code : codes::kAll) {
        EXPECT_TRUE(seen.contains(std::string(code))) << code;
    }
}

TEST(ErrorLine, TheSentenceHoldsNoTabAndTheFieldsNoSpaceWhateverAPathHolds) {
    // Holds what could break the line's format: the tab that divides it, the newline that ends it,
    // the space and "=" that shape the fields, the "%" of the escapes, and a byte that is not
    // UTF-8.
    const std::string path = "/home/me/a\tb c=d%e\xff\n.iso";
    Failure f =
        refuse("/dev/sdb", "held by " + path, codes::driveHeld, {{"member", path}, {"holder", ""}})
            .error();
    const std::string out = errorOutput(f);
    const auto tab = out.find('\t');
    ASSERT_NE(tab, std::string::npos);
    EXPECT_EQ(out.find('\t', tab + 1), std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    // In the sentence the tab and the newline become spaces and the other characters stay as they
    // are, the odd byte included.
    EXPECT_EQ(out.substr(0, tab),
              "refusing /dev/sdb: held by /home/me/a b c=d%e\xff .iso; nothing was written");
    // In the fields the same characters are written as "%" and two hex digits: tab %09, space %20,
    // "=" %3D, "%" %25. An empty value keeps its key, as "holder=" shows.
    EXPECT_EQ(out.substr(tab + 1),
              "code=drive-held drive=/dev/sdb member=/home/me/a%09b%20c%3Dd%25e%FF%0A.iso holder= "
              "holds=nothing-written");
}

TEST(ErrorLine, TheDrivesStateEndsAComposedSentenceAndIsItsHoldsField) {
    struct Case {
        ExitCode code;
        DriveState drive;
        const char* words;
        const char* holds;
    };
    // The words depend on the code as well as the state: an unverified drive is "not verified"
    // after a write error, but "does not hold the image" after a mismatch.
    const Case cases[] = {
        {ExitCode::writeError, DriveState::untouched, "nothing was written", "nothing-written"},
        {ExitCode::writeError, DriveState::wiped, "the drive was changed and holds no usable data",
         "no-usable-data"},
        {ExitCode::formatError, DriveState::formatting,
         "the drive was changed and holds no usable data", "no-usable-data"},
        {ExitCode::writeError, DriveState::unverified,
         "the image was written to the drive but not verified", "unverified"},
        {ExitCode::verifyMismatch, DriveState::unverified, "the drive does not hold the image",
         "not-the-image"},
        {ExitCode::verifyMismatch, DriveState::notSaved,
         "the drive was not changed, and nothing was saved", "nothing-saved"},
        {ExitCode::badImage, DriveState::notSaved,
         "the drive was not changed, and nothing was saved", "nothing-saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holds);
        Failure f{c.code, "m", {}, c.drive, {codes::flushFailed, {{"drive", "/dev/sdb"}}}};
        EXPECT_EQ(errorOutput(f), std::string("m; ") + c.words +
                                      "\tcode=flush-failed drive=/dev/sdb holds=" + c.holds);
    }
    // A whole sentence of its own says what the drive holds itself.
    Failure whole{ExitCode::verifyMismatch, "m", "r", DriveState::wiped, {codes::verifyMismatch}};
    // With a sentence of its own, "r", the failure prints neither the message "m" nor a holds
    // field, although its drive state is set.
    EXPECT_EQ(errorOutput(whole), "r\tcode=verify-mismatch");
}

}  // namespace
}  // namespace helper
