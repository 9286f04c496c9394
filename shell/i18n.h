// The window's own texts in the desktop's language: gettext's catalogue "vantelio", the same
// one the page's texts come from. Texts are written in English inside `_()` (`N_()` marks one
// that is looked up later); values go in through named places, as on the page:
// `fill(_("Writing an image to {drive}"), {{"drive", name}})`.
// No GTK here: the App and its tests include it too.
#pragma once

#include <libintl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define _(text) gettext(text)
#define N_(text) (text)

namespace shell {

/// The gettext domain of every text of ours.
inline constexpr const char* kTextDomain = "vantelio";

/// `text` with each `{name}` replaced by its value; an unknown name stays as it is.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

/// The language the window shows and its writing direction.
struct Language {
    std::string tag;        ///< gettext's name of a catalogue we have ("de", "pt_BR"), or "en"
    std::string bcp47;      ///< the same for the page and WebKit: "de", "pt-BR", "en"
    std::string direction;  ///< "ltr" or "rtl"
};

/// The first of `wanted` (the desktop's languages in order, as g_get_language_names() gives
/// them) that `available` holds, matched as gettext matches them: "de_DE.UTF-8@euro" tries
/// "de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE", then "de"; "en", "C" and "POSIX"
/// (or nothing) are English.
Language chooseLanguage(const std::vector<std::string>& wanted,
                        const std::vector<std::string>& available);

/// Sets up the process's translations once, before any window: the locale from the
/// environment, the catalogue folder (VANTELIO_LOCALEDIR over the installed one), UTF-8 texts.
/// Returns the language chosen from the desktop's among the ones we ship.
Language setUpTranslations();

}  // namespace shell
