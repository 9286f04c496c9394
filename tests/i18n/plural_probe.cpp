// Prints the form gettext's ngettext() chooses for each count, from a catalogue whose plural
// entry's forms are "0", "1", ... in the order of its Plural-Forms.
// plural_probe LOCALEDIR LANGUAGE N...
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <libintl.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: plural_probe LOCALEDIR LANGUAGE N...\n");
        return 2;
    }
    ::setenv("LANGUAGE", argv[2], 1);
    // Not C: gettext reads LANGUAGE only under another locale.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "plural_probe: no C.UTF-8 locale\n");
        return 2;
    }
    bindtextdomain("plurals", argv[1]);
    bind_textdomain_codeset("plurals", "UTF-8");
    for (int i = 3; i < argc; ++i) {
        const unsigned long n = std::strtoul(argv[i], nullptr, 10);
        std::printf("%lu %s\n", n, dngettext("plurals", "{n} drive", "{n} drives", n));
    }
    return 0;
}
