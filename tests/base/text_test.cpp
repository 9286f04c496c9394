// The one size text the drive list and the helper's messages print, in the C locale and under a
// German one (whose printf writes "15,4").
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text.h"

namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* text;       ///< sizeText(bytes)
    const char* gigabytes;  ///< sizeText(bytes, SizeUnit::GB)
};

constexpr SizeCase kSizes[] = {
    {0, "0 bytes", "0.0 GB"},
    {999, "999 bytes", "0.0 GB"},
    {1'000, "1.0 kB", "0.0 GB"},
    {1'049, "1.0 kB", "0.0 GB"},
    {1'050, "1.1 kB", "0.0 GB"},           // a half rounds up
    {49'999'872, "50.0 MB", "0.0 GB"},     // 97656 sectors
    {50'000'384, "50.0 MB", "0.1 GB"},     // 97657 sectors
    {67'108'864, "67.1 MB", "0.1 GB"},     // 64 MiB
    {999'950'000, "1000.0 MB", "1.0 GB"},  // the unit is chosen before rounding
    {1'000'000'000, "1.0 GB", "1.0 GB"},
    {15'376'318'464, "15.4 GB", "15.4 GB"},      // 30031872 sectors
    {4'000'787'030'016, "4.0 TB", "4000.8 GB"},  // a 4 TB disk
    {UINT64_MAX / 10, "1844674.4 TB", "1844674407.4 GB"},
    {UINT64_MAX, "18446744.1 TB", "18446744073.7 GB"},  // no overflow near 2^64
};

void expectTable() {
    for (const SizeCase& c : kSizes) {
        EXPECT_EQ(base::sizeText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(base::sizeText(c.bytes, base::SizeUnit::GB), c.gigabytes) << c.bytes;
    }
    EXPECT_EQ(base::sizeText(4'200'000'000, base::SizeUnit::MB), "4200.0 MB");
}

TEST(SizeText, DecimalUnitsOneDecimal) {
    expectTable();
}

TEST(SizeText, SameUnderAGermanLocale) {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale (localedef -i de_DE -f UTF-8 de_DE.UTF-8 makes one)";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 15.4);
    EXPECT_STREQ(text, "15,4");  // the locale is in force
    expectTable();
    std::setlocale(LC_ALL, "C");
}

}  // namespace

TEST(PercentEscape, EveryByteGoesAndComesBackAndOnlySafeOnesStay) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string escaped = base::percentEscape(all);
    EXPECT_EQ(escaped.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789._/:,+@~-%"),
              std::string::npos);
    EXPECT_EQ(base::percentUnescape(escaped), all);
    EXPECT_EQ(base::percentEscape("/media/me/My Stick=100%"), "/media/me/My%20Stick%3D100%25");
    EXPECT_EQ(base::percentUnescape("a%c3%A9"), "a\xC3\xA9");  // either case of hex digits
    for (std::string_view bad : {"%", "%4", "%G0", "a b", "a\tb", "a=b", "%%41"}) {
        EXPECT_EQ(base::percentUnescape(bad), std::nullopt) << bad;
    }
}
