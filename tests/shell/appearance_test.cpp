/*
 * Checks how desktop settings turn into the window's look. The zoom cases call zoomFor directly
 * with a text scale and a font resolution. The others feed namespaced key/value pairs into a
 * DesktopSettings through set(), whose result tells whether the value was taken, and then read
 * what lookOf derives from the settings gathered so far. Settings accumulate in that object, so
 * the order of the set() calls matters within a test.
 */
#include "shell/appearance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using shell::detail::DesktopSettings;
using shell::detail::lookOf;
using shell::detail::zoomFor;

namespace {

// 96 DPI in the unit of the xftDpi argument, 1024ths of a dot per inch.
constexpr int kDpi96 = 96 * 1024;

}  // namespace

TEST(Appearance, ZoomAddsOnlyWhatTheFontResolutionLacks) {
    struct Case {
        double textScale;
        int xftDpi;
        double zoom;
    };
    // The expected zoom is the text scale divided by xftDpi / kDpi96, and at least 1: scale 1.5 at
    // 120 DPI gives 1.5 / 1.25 = 1.2. In the 1.15 case the cast cuts 113049.6 to 113049, so the
    // bare quotient would be about 1.000005, outside the 1e-9 tolerance; the result must still be
    // 1.
    const Case cases[] = {
        {1.0, 0, 1.0},
        {2.0, -1, 2.0},                                // no resolution set: the zoom does it all
        {2.0, kDpi96, 2.0},                            // no settings daemon scaling the fonts
        {2.0, 2 * kDpi96, 1.0},                        // GNOME's daemon already did
        {1.5, kDpi96 * 5 / 4, 1.2},                    // part of it
        {1.15, static_cast<int>(kDpi96 * 1.15), 1.0},  // rounded to whole 1024ths
        {1.0, kDpi96 * 5 / 4, 1.0},                    // a desktop's larger DPI is kept
        {0.8, kDpi96, 1.0},                            // never smaller than the resolution says
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(zoomFor(c.textScale, c.xftDpi), c.zoom, 1e-9)
            << "text scale " << c.textScale << ", xft-dpi " << c.xftDpi;
    }
}

TEST(Appearance, PortalSettingsBecomeTheLook) {
    DesktopSettings s;
    auto look = lookOf(s);
    EXPECT_FALSE(look.dark || look.highContrast || look.reducedMotion) << "nothing said: GTK's own";
    EXPECT_EQ(look.textScale, 1.0);

    const std::string appearance = "org.freedesktop.appearance";
    const std::string interface = "org.gnome.desktop.interface";
    EXPECT_TRUE(s.set(appearance, "color-scheme", 1u));
    EXPECT_TRUE(s.set(appearance, "contrast", 1u));
    EXPECT_TRUE(s.set(interface, "enable-animations", true));
    look = lookOf(s);
    EXPECT_EQ(look.dark, true);
    EXPECT_EQ(look.highContrast, true);
    EXPECT_EQ(look.reducedMotion, false);

    // Wrong types, other keys and other namespaces change nothing.
    EXPECT_FALSE(s.set(appearance, "color-scheme", 2.0));
    EXPECT_FALSE(s.set(appearance, "contrast", true));
    EXPECT_FALSE(s.set(appearance, "accent-color", 1u));
    EXPECT_FALSE(s.set("org.example", "color-scheme", 2u));
    // The text scale is taken only as a double, so this unsigned 2 leaves it at 1.0 below.
    EXPECT_FALSE(s.set(interface, "text-scaling-factor", 2u));
    look = lookOf(s);
    EXPECT_EQ(look.dark, true);
    EXPECT_EQ(look.highContrast, true);
    EXPECT_EQ(look.textScale, 1.0);

    // Light and "no preference" are both not dark; either motion setting reduces it.
    for (std::uint32_t scheme : {0u, 2u}) {
        s.set(appearance, "color-scheme", scheme);
        EXPECT_EQ(lookOf(s).dark, false) << scheme;
    }
    s.set(interface, "enable-animations", false);
    EXPECT_EQ(lookOf(s).reducedMotion, true);
    // Animations go back on so that reduced-motion alone decides the next two checks.
    s.set(interface, "enable-animations", true);
    s.set(appearance, "reduced-motion", 1u);
    EXPECT_EQ(lookOf(s).reducedMotion, true);
    s.set(appearance, "reduced-motion", 0u);
    EXPECT_EQ(lookOf(s).reducedMotion, false);
}

TEST(Appearance, TextScaleFromThePortalOverGSettingsWithinGnomesRange) {
    struct Case {
        std::vector<double> portal;  // empty: the portal did not say
        std::vector<double> gsettings;
        double scale;
    };
    // The scale is held between 0.5 and 3.0. A NaN from the portal is accepted by set() yet yields
    // 1.0, and does not fall back to the 1.5 from GSettings.
    const Case cases[] = {
        {{}, {}, 1.0},        {{}, {1.25}, 1.25},
        {{2.0}, {1.25}, 2.0}, {{10.0}, {}, 3.0},
        {{0.1}, {}, 0.5},     {{std::numeric_limits<double>::quiet_NaN()}, {1.5}, 1.0},
    };
    for (const auto& c : cases) {
        DesktopSettings s;
        if (!c.portal.empty()) {
            EXPECT_TRUE(s.set("org.gnome.desktop.interface", "text-scaling-factor", c.portal[0]));
        }
        // The GSettings value has a field of its own and does not pass through set(), so both
        // sources can be present at once and lookOf picks between them.
        if (!c.gsettings.empty()) {
            s.gsettingsTextScale = c.gsettings[0];
        }
        EXPECT_EQ(lookOf(s).textScale, c.scale);
    }
}
