// The desktop's look followed by the window: dark or light, higher contrast, less motion, and
// larger text. Read from the desktop's settings portal (and GNOME's interface settings for the
// text size) without delaying the window, and followed live.
//
// WebKitGTK derives the page's media features from GTK's settings and follows them live:
// `prefers-color-scheme: dark` from gtk-application-prefer-dark-theme (or a "-dark" theme name),
// `prefers-contrast: more` from the HighContrast theme, `prefers-reduced-motion: reduce` from
// gtk-enable-animations off, and a page zoom from gtk-xft-dpi. GTK 3 reads none of the portal's
// values itself, so the follower sets these settings; the page's stylesheet does the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

// The web view's type, named without WebKit's headers so that tests of the parts above need none.
struct _WebKitWebView;

namespace shell::detail {

/// The desktop's settings that the look depends on, as far as they are known. Empty = the
/// desktop did not say (no portal, no such key): GTK's own settings then stay as they are.
struct DesktopSettings {
    std::optional<std::uint32_t> colorScheme;    ///< 0 no preference, 1 dark, 2 light
    std::optional<std::uint32_t> contrast;       ///< 0 no preference, 1 higher
    std::optional<std::uint32_t> reducedMotion;  ///< 0 no preference, 1 reduced
    std::optional<bool> enableAnimations;        ///< GNOME's interface setting
    std::optional<double> portalTextScale;       ///< GNOME's text-scaling-factor, by the portal
    std::optional<double> gsettingsTextScale;    ///< the same, read from GSettings

    using Value = std::variant<std::uint32_t, bool, double>;
    /// Takes one portal setting (`ns`, `key`); false when it is not one of ours or its value has
    /// the wrong type (and then nothing changes).
    bool set(std::string_view ns, std::string_view key, Value value);
};

/// What the window is asked to look like; empty where the desktop did not say.
struct Look {
    std::optional<bool> dark;
    std::optional<bool> highContrast;
    std::optional<bool> reducedMotion;
    double textScale = 1.0;  ///< within GNOME's range, 0.5 to 3
};

Look lookOf(const DesktopSettings& settings);

/// The web view's zoom that makes the page `textScale` times its size. WebKitGTK already zooms
/// by GTK's font resolution (`xftDpi`, 1024ths of a dot per inch; ≤ 0 = unset, 96 dpi), which
/// GNOME's settings daemon scales by the same factor: the zoom adds only what is missing, and
/// never shrinks a resolution chosen larger than the factor (a desktop's own DPI setting).
double zoomFor(double textScale, int xftDpi);

/// Main thread: follows the desktop's look for the window's web view while it lives. Starts at
/// once and reads everything asynchronously: the first paint never waits for the desktop.
class AppearanceFollower {
  public:
    /// Holds `view` weakly.
    explicit AppearanceFollower(_WebKitWebView* view);
    ~AppearanceFollower();  // main thread: stops following; GTK's settings stay as they are
    AppearanceFollower(const AppearanceFollower&) = delete;
    AppearanceFollower& operator=(const AppearanceFollower&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace shell::detail
