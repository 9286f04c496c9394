/*
 * Picks the language of the process's texts and fills values into them. setUpTranslations takes
 * the locale from the environment, points gettext at the catalogues, then hands the desktop's
 * names and the split kLinguas to chooseLanguage, which tries the variants of each name and falls
 * back to English. fill stands apart and keeps no state.
 */
#include "shell/i18n.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>

#include <glib.h>

#include "shell/locale_config.h"

namespace shell {

std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // With no '{' left, or no '}' after it, close is npos and the rest is copied unchanged, a
        // lone '{' included.
        const std::size_t open = text.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto* value = std::find_if(values.begin(), values.end(),
                                         [&](const auto& v) { return v.first == name; });
        out += value != values.end() ? value->second : text.substr(open, close - open + 1);
        // Goes on after the '}' in the text, so braces inside a value are not expanded: "to
        // {drive}" with the value "{x}" gives "to {x}".
        at = close + 1;
    }
    return out;
}

namespace {

/// "de_DE.UTF-8@euro" as gettext tries it: the whole name, then without the codeset, without
/// the modifier, without both, and the language alone.
std::vector<std::string> variants(const std::string& name) {
    std::string language = name;
    std::string territory;
    std::string codeset;
    std::string modifier;
    // Cut from the end, each part keeping its separator: "de_DE.UTF-8@euro" splits into "de",
    // "_DE", ".UTF-8" and "@euro", which join again as they are.
    if (auto at = language.find('@'); at != std::string::npos) {
        modifier = language.substr(at);
        language.resize(at);
    }
    if (auto dot = language.find('.'); dot != std::string::npos) {
        codeset = language.substr(dot);
        language.resize(dot);
    }
    if (auto under = language.find('_'); under != std::string::npos) {
        territory = language.substr(under);
        language.resize(under);
    }
    std::vector<std::string> out;
    for (const std::string& t : {territory, std::string()}) {
        for (const std::string& c : {codeset, std::string()}) {
            for (const std::string& m : {modifier, std::string()}) {
                std::string v = language + t + c + m;
                // An empty part makes both turns of its loop build the same name: "de_DE" gives
                // just "de_DE" and "de".
                if (std::find(out.begin(), out.end(), v) == out.end()) {
                    out.push_back(std::move(v));
                }
            }
        }
    }
    return out;
}

bool rightToLeft(std::string_view tag) {
    // Needs the '_' form: "ar_EG" is cut to "ar", while "ar-EG" would not match.
    const std::string_view language = tag.substr(0, tag.find('_'));
    return language == "ar" || language == "he" || language == "fa" || language == "ur";
}

}  // namespace

Language chooseLanguage(const std::vector<std::string>& wanted,
                        const std::vector<std::string>& available) {
    const std::set<std::string> have(available.begin(), available.end());
    for (const std::string& name : wanted) {
        // English needs no catalogue, so it ends the search instead of being skipped: {"en_GB",
        // "de"} gives English even when "de" is available.
        if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.") ||
            name == "en" || name.starts_with("en_") || name.starts_with("en.") ||
            name.starts_with("en@")) {
            break;
        }
        for (const std::string& v : variants(name)) {
            if (have.contains(v)) {
                std::string bcp47 = v;
                std::replace(bcp47.begin(), bcp47.end(), '_', '-');
                return {v, bcp47, rightToLeft(v) ? "rtl" : "ltr"};
            }
        }
    }
    return {"en", "en", "ltr"};
}

Language setUpTranslations() {
    // Must come before the LC_MESSAGES query below, which would otherwise still report "C".
    std::setlocale(LC_ALL, "");
    const char* own = std::getenv("VANTELIO_LOCALEDIR");
    bindtextdomain(kTextDomain, own != nullptr && own[0] != '\0' ? own : kLocaleDir);
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);

    // gettext shows English whatever LANGUAGE says while the messages' locale is C (unset, or
    // one not installed): the page follows it.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 ||
        std::strcmp(messages, "POSIX") == 0) {
        return chooseLanguage({}, {});
    }
    std::vector<std::string> wanted;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
        wanted.emplace_back(*name);
    }
    std::vector<std::string> available;
    for (std::string_view list = kLinguas; !list.empty();) {
        const std::size_t space = list.find(' ');
        // A leading or doubled space leaves an empty piece, which is skipped. At the last name
        // space is npos, so the whole rest is taken and the loop ends.
        if (space != 0) {
            available.emplace_back(list.substr(0, space));
        }
        list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
    }
    return chooseLanguage(wanted, available);
}

}  // namespace shell
