"""Reads the drive drop-down of the real Vantelio window through the accessibility tree, and the
file dialog's texts, in whatever locale this process was started with.

german_window.py VANTELIO ARTEFACT_DIR
"""

import os
import re
import subprocess
import sys

from a11y import app_node, click, poll, running, walk

VANTELIO, ARTEFACTS = sys.argv[1:3]


def names(role):
    app = app_node()
    return [n.name for n in walk(app) if n.getRoleName() == role and n.name] if app else []


def main():
    failures = 0

    def check(what, ok):
        nonlocal failures
        print(("ok: " if ok else "FAIL: ") + what, flush=True)
        failures += 0 if ok else 1

    with running(VANTELIO, os.path.join(ARTEFACTS, "vantelio.log")):
        # Generous: on a busy machine the web process alone can take many seconds to start.
        options = poll(lambda: [n for n in names("menu item") + names("list item")
                                if "German Stick" in n], timeout=180)
        print(f"drive options: {options}", flush=True)
        if not options:
            print(f"the window's combo boxes: {names('combo box')}; items: "
                  f"{names('menu item') + names('list item')}", flush=True)
        check("the stick is offered as 15.4 GB", bool(options) and "— 15.4 GB" in options[0])
        check("no capacity with a decimal comma",
              not any(re.search(r"\d,\d GB", n) for n in names("menu item") + names("list item")))
        subprocess.run(["import", "-window", "root",
                        os.path.join(ARTEFACTS, "german-drive-list.png")], check=False)

        # GTK's own texts follow the locale: the file dialog's places read German.
        browse = next((n for n in walk(app_node()) if n.getRoleName() == "push button"
                       and "Browse" in n.name), None)
        if browse is not None:
            click(browse)
        german = poll(lambda: [n for n in walk(app_node())
                               if n.name in ("Zuletzt verwendet", "Andere Orte", "Größe",
                                             "Persönlicher Ordner")], timeout=30)
        subprocess.run(["import", "-window", "root",
                        os.path.join(ARTEFACTS, "german-file-dialog.png")], check=False)
        check("the file dialog speaks German (the locale is in force)", bool(german))
        subprocess.run(["xdotool", "key", "Escape"], check=False)
    print(f"german window: {3 - failures} passed, {failures} failed", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
