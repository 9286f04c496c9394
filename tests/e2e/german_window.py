"""The real Vantelio window in a German session: the page and the window's own texts German
(as po/de.po has them), capacities written the German way ("15,4 GB"), GTK's file dialog German;
and with LANGUAGE=de but LC_ALL=C, English throughout, as gettext has it.

german_window.py VANTELIO ARTEFACT_DIR MODE DE_PO
MODE: "de" (LANGUAGE=de, LANG=de_DE.UTF-8) or "c" (LANGUAGE=de, LC_ALL=C)
"""

import os
import re
import subprocess
import sys

from a11y import app_node, catalogue_texts, click, document, poll, running, text_of, walk

VANTELIO, ARTEFACTS, MODE, DE_PO = sys.argv[1:5]


def seen():
    """Every text and name the page and the window show now."""
    app = app_node()
    out = set()
    for node in walk(app) if app else []:
        for t in (node.name, text_of(node).replace("\ufffc", "").strip()):
            if t:
                out.add(t)
    return out


def names(role):
    app = app_node()
    return [n.name for n in walk(app) if n.getRoleName() == role and n.name] if app else []


def main():
    failures = 0
    checks = 0

    def check(what, ok):
        nonlocal failures, checks
        checks += 1
        print(("ok: " if ok else "FAIL: ") + what, flush=True)
        failures += 0 if ok else 1

    german = catalogue_texts(DE_PO) if MODE == "de" else {}
    with running(VANTELIO, os.path.join(ARTEFACTS, f"vantelio-{MODE}.log")):
        # Generous: on a busy machine the web process alone can take many seconds to start.
        options = poll(lambda: [n for n in names("menu item") + names("list item")
                                if "German Stick" in n], timeout=180)
        print(f"drive options: {options}", flush=True)
        if not options:
            print(f"the window's combo boxes: {names('combo box')}; items: "
                  f"{names('menu item') + names('list item')}", flush=True)
        shown = seen()
        subprocess.run(["import", "-window", "root",
                        os.path.join(ARTEFACTS, f"{MODE}-drive-list.png")], check=False)
        if MODE == "de":
            check("the stick is offered as 15,4 GB", bool(options) and "— 15,4 GB" in options[0])
            check("no capacity with a decimal point",
                  not any(re.search(r"\d\.\d GB", n) for n in shown))
            if german:
                left = sorted(en for en, de in german.items() if en != de and en in shown)
                check(f"no English text that po/de.po translates is shown: {left}", not left)
                check("German texts are shown",
                      any(de in shown for en, de in german.items() if en != de))
            else:
                print("note: po/de.po translates nothing yet; its texts are not checked",
                      flush=True)
        else:
            check("the stick is offered as 15.4 GB", bool(options) and "— 15.4 GB" in options[0])
            check("the page is English", {"USB Device", "Refresh", "Choose device..."} <= shown)

        # The file dialog: GTK's own texts and buttons follow the locale.
        browse = next((n for n in walk(document()) if n.getRoleName() == "push button"
                       and n.name.endswith(german.get("Browse...", "Browse..."))), None)
        check("the image button is there", browse is not None)
        if browse is not None:
            click(browse)
        places = {"de": ("Zuletzt verwendet", "Andere Orte", "Persönlicher Ordner"),
                  "c": ("Recent", "Other Locations", "Home")}[MODE]
        buttons = {"de": ("Abbrechen", "Öffnen"), "c": ("Cancel", "Open")}[MODE]
        found = poll(lambda: [n for n in walk(app_node()) if n.name in places], timeout=30)
        subprocess.run(["import", "-window", "root",
                        os.path.join(ARTEFACTS, f"{MODE}-file-dialog.png")], check=False)
        check(f"the file dialog's places read {places[0]!r}", bool(found))
        pushed = set(names("push button"))
        check(f"the file dialog's buttons read {buttons}", set(buttons) <= pushed)
        title = german.get("Open File", "Open File") if MODE == "de" else "Open File"
        check(f"the file dialog is titled {title!r}",
              title in names("dialog") + names("file chooser") + names("frame"))
        subprocess.run(["xdotool", "key", "Escape"], check=False)
    print(f"german window ({MODE}): {checks - failures} passed, {failures} failed", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
