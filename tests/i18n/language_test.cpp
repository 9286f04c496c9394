// The window's language, chosen from the desktop's as gettext chooses a catalogue, and the
// values that go into its texts.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/i18n.h"

namespace {

const std::vector<std::string> kShipped = {"de", "fr", "es", "pt_BR", "pl", "ru", "zh_CN", "ar"};

}  // namespace

TEST(ChooseLanguage, TakesTheFirstShippedAsGettextMatchesIt) {
    struct Case {
        std::vector<std::string> wanted;
        std::string tag, bcp47, direction;
    };
    const Case cases[] = {
        // What g_get_language_names() gives for LANG=de_DE.UTF-8.
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, "de", "de", "ltr"},
        {{"de_AT.UTF-8@euro"}, "de", "de", "ltr"},
        // A territory's own catalogue before the language's; none for pt_PT, none for pt alone.
        {{"pt_BR.UTF-8", "pt_BR", "pt", "C"}, "pt_BR", "pt-BR", "ltr"},
        {{"pt_PT.UTF-8", "pt_PT", "pt", "C"}, "en", "en", "ltr"},
        // LANGUAGE's list in its order; a language we lack is passed over.
        {{"eo", "fr", "de", "C"}, "fr", "fr", "ltr"},
        {{"ar_EG.UTF-8", "ar_EG", "ar", "C"}, "ar", "ar", "rtl"},
        {{"zh_CN.UTF-8", "zh_CN", "zh", "C"}, "zh_CN", "zh-CN", "ltr"},
        // English (or C) before another language means English.
        {{"en_GB.UTF-8", "en_GB", "en", "de", "C"}, "en", "en", "ltr"},
        {{"C.UTF-8", "C"}, "en", "en", "ltr"},
        {{"POSIX"}, "en", "en", "ltr"},
        {{}, "en", "en", "ltr"},
    };
    for (const Case& c : cases) {
        const shell::Language got = shell::chooseLanguage(c.wanted, kShipped);
        const std::string first = c.wanted.empty() ? "(none)" : c.wanted.front();
        EXPECT_EQ(got.tag, c.tag) << first;
        EXPECT_EQ(got.bcp47, c.bcp47) << first;
        EXPECT_EQ(got.direction, c.direction) << first;
    }
}

TEST(ChooseLanguage, HebrewPersianAndUrduAreRightToLeft) {
    for (const char* lang : {"he", "fa", "ur"}) {
        EXPECT_EQ(shell::chooseLanguage({lang}, {lang}).direction, "rtl") << lang;
    }
}

// gettext ignores LANGUAGE while the messages' locale is C: so does the window's choice, and the
// page then shows what the window's own texts show, English.
TEST(SetUpTranslations, LanguageUnderTheCLocaleIsEnglish) {
    ::setenv("LANGUAGE", "de", 1);
    ::setenv("LC_ALL", "C", 1);
    const shell::Language got = shell::setUpTranslations();
    EXPECT_EQ(got.tag, "en");
    EXPECT_STREQ(_("Flash complete"), "Flash complete");
}

TEST(Fill, PutsEachValueInItsPlace) {
    struct Case {
        const char* text;
        std::string want;
    };
    const Case cases[] = {
        {"{drive} holds the image.", "SanDisk Ultra holds the image."},
        // A translation may put the values in its own order, or one twice.
        {"{percent} % \u2014 {drive}: {drive}", "42 % \u2014 SanDisk Ultra: SanDisk Ultra"},
        // An unknown name, and a brace that closes nothing, stay as they are.
        {"{other} and {drive", "{other} and {drive"},
        {"no values", "no values"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::fill(c.text, {{"drive", "SanDisk Ultra"}, {"percent", "42"}}), c.want)
            << c.text;
    }
    // A value is put in as it is, never read for places of its own.
    EXPECT_EQ(shell::fill("{a}", {{"a", "{b}"}, {"b", "x"}}), "{b}");
}
