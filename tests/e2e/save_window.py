"""Drives the real Vantelio window through a save and back: "Save as image…" on the source stick,
the desktop's Save dialog (a name typed without its ending), the save's progress and its end on
the page, then "Flash this image" onto the copy stick; and the same bare name once more, which
the dialog gives its ending and asks about before replacing the saved file (declined). Screenshots
at each step.

save_window.py VANTELIO ARTEFACT_DIR DOCUMENTS
"""

import datetime
import os
import re
import subprocess
import sys
import time

import pyatspi

from a11y import (app_node, button_in, choose_drive, click, enabled, find, page_texts, poll,
                  question, running, text_of, wait_for, walk, xdo)

VANTELIO, ARTEFACTS, DOCUMENTS = sys.argv[1:4]
SAVED = os.path.join(DOCUMENTS, "round-trip.img.zst")
DIALOG_TITLE = "Save Drive as Image"
failures = []


def log(msg):
    print(msg, flush=True)


def check(what, ok):
    log(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, name + ".png")],
                   check=False)


def visible(title):
    """The ids of the visible windows titled `title` (none: xdotool's search fails)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def dialog_frame():
    """The Save dialog as the accessibility tree shows it: a window of the app's own."""
    app = app_node()
    if app is None:
        return None
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == DIALOG_TITLE:
            return child
    return None


def dialog_name_field():
    """The text the dialog's name field holds now, or None."""
    frame = dialog_frame()
    for node in walk(frame) if frame else []:
        if node.getRoleName() == "text" and node.getState().contains(pyatspi.STATE_EDITABLE):
            value = text_of(node)
            if value:
                return value
    return None


def overwrite_question():
    """GTK's question before a file is replaced: a window of the app's, apart from the main one
    and the Save dialog, saying the file already exists."""
    app = app_node()
    for i in range(app.childCount if app else 0):
        window = app.getChildAtIndex(i)
        if window is None or window.name in ("Vantelio", DIALOG_TITLE):
            continue
        if any("already exists" in (n.name + text_of(n)) for n in walk(window)):
            return window
    return None


def size_text(n):
    """The page's size text (decimal units, one decimal, a half up)."""
    for size, unit in ((10**12, "TB"), (10**9, "GB"), (10**6, "MB"), (10**3, "kB")):
        if n >= size:
            tenths = (n * 10 + size // 2) // size
            return f"{tenths // 10}.{tenths % 10} {unit}"
    return f"{n} bytes"


def checked(node):
    return node is not None and node.getState().contains(pyatspi.STATE_CHECKED)


def main():
    with running(VANTELIO, os.path.join(ARTEFACTS, "vantelio.log")):
        run()
    log(f"driver: {len(failures)} step(s) failed" if failures else "driver: every step passed")
    sys.exit(1 if failures else 0)


def run():
    win = wait_for("the window", lambda: xdo("search", "--onlyvisible", "--name", "^Vantelio$").split())
    check("the window opened", bool(win))
    if not win:
        return
    xdo("windowfocus", "--sync", win[0])
    check("the page lists both sticks", wait_for("the drives", lambda: {"Source Stick", "Copy Stick"} <= {
        n.name.split(" (")[0] for n in walk(find("combo box"))}))
    check("chose the stick to save", choose_drive("Source Stick"))
    save = wait_for("Save as image…", lambda: find("push button", "Save as image…"))
    box = find("check box", contains="Only up to the last partition")
    check("Save as image… stands beside Restore drive",
          save is not None and find("push button", "Restore drive") is not None)
    check("a stick with a partition table is saved up to its last partition at first",
          checked(box))
    shot("01-source-chosen")

    click(save)
    dialog = wait_for("the Save dialog", lambda: visible(DIALOG_TITLE), timeout=30)
    check("the desktop's Save dialog opened", bool(dialog))
    if not dialog:
        return
    day = datetime.date.today().isoformat()
    suggested = f"SanDisk-Source-Stick-{day}.img.zst"
    name = wait_for("the dialog's suggested name", dialog_name_field, timeout=10)
    log(f"suggested name: {name!r}")
    check("the dialog suggests the drive's name and the day", name == suggested)
    time.sleep(0.5)
    shot("02-save-dialog")
    # A name typed without an ending: the chosen filter (zstd, the first) gives it its own.
    xdo("windowfocus", "--sync", dialog[-1])
    xdo("key", "--window", dialog[-1], "ctrl+a")
    xdo("type", "--window", dialog[-1], "--delay", "20", "round-trip")
    time.sleep(0.3)
    xdo("key", "--window", dialog[-1], "Return")
    check("the dialog closes", bool(wait_for("the dialog gone", lambda: not visible(DIALOG_TITLE),
                                             timeout=10)))

    def reading_or_done():
        texts = page_texts()
        if any(t.startswith(("Reading the drive...", "Checking the image...")) for t in texts):
            return "running"
        return "done" if "✓ Image saved" in texts else None

    if poll(reading_or_done, 60) == "running":
        log("caught the save running")
        check("Stop stands where Clear stood while it saves",
              find("push button", "Stop") is not None or "✓ Image saved" in page_texts())
        shot("03-saving")
    done = wait_for("✓ Image saved", lambda: "✓ Image saved" in page_texts(), timeout=180)
    check("the save completes", bool(done))
    if not done:
        shot("03-save-failed")
        return
    size = os.path.getsize(SAVED) if os.path.exists(SAVED) else -1
    where = f"{SAVED} ({size_text(size)}), its SHA-256 beside it"
    log(f"saved line: {[t for t in page_texts() if SAVED in t]!r}")
    check("the page says where the file is and how large it is", where in page_texts())
    time.sleep(0.5)
    shot("04-saved")

    click(find("push button", "Flash this image"))
    check("Flash this image chooses the saved file",
          bool(wait_for("the image field", lambda: "ISO File round-trip.img.zst" in page_texts(),
                        timeout=20)))
    check("its sum, found beside it, matches", bool(wait_for(
        "the sum's verdict", lambda: [t for t in page_texts() if t.startswith("✓ Matches")],
        timeout=60)))
    check("chose the copy stick", choose_drive("Copy Stick"))
    flash = wait_for("Flash enabled", lambda: enabled(find("push button", "Flash")) and
                     find("push button", "Flash"))
    shot("05-flash-ready")
    click(flash)
    q = wait_for("the question before erasing", question, timeout=20)
    check("Flash asks before erasing the copy stick",
          q is not None and q.name == "Erase SanDisk Copy Stick (0.1 GB)?")
    if q is not None:
        click(button_in(q, "Erase and flash"))
    check("the flash of the saved image completes",
          bool(wait_for("✓ Burn complete", lambda: "✓ Burn complete" in page_texts(), timeout=180)))
    time.sleep(1)
    shot("06-flashed")

    # The same bare name again: with its ending it names the saved file, so the dialog comes
    # back with that name and asks before replacing it; declined, nothing is saved.
    before = os.stat(SAVED).st_mtime_ns
    check("chose the saved stick again", choose_drive("Source Stick"))
    click(find("push button", "Save as image…"))
    dialog = wait_for("the Save dialog again", lambda: visible(DIALOG_TITLE), timeout=30)
    if not dialog:
        check("the Save dialog opened again", False)
        return
    xdo("windowfocus", "--sync", dialog[-1])
    xdo("key", "--window", dialog[-1], "ctrl+a")
    xdo("type", "--window", dialog[-1], "--delay", "20", "round-trip")
    xdo("key", "--window", dialog[-1], "Return")
    check("the dialog stays, its name given the ending", bool(wait_for(
        "the name with its ending", lambda: visible(DIALOG_TITLE)
        and dialog_name_field() == "round-trip.img.zst", timeout=10)))
    shot("07-ending-added")
    again = visible(DIALOG_TITLE)
    if again:
        xdo("windowfocus", "--sync", again[-1])
        xdo("key", "--window", again[-1], "Return")
    asked = wait_for("the question before replacing", overwrite_question, timeout=10)
    check("the dialog asks before replacing the saved file", asked is not None)
    time.sleep(0.5)
    shot("08-replace-question")
    if asked is not None:
        click(button_in(asked, "Cancel"))
    frame = wait_for("the Save dialog after the question", dialog_frame, timeout=10)
    if frame is not None:
        click(button_in(frame, "Cancel"))
    check("the dialog closes on Cancel", bool(wait_for(
        "the dialog gone", lambda: not visible(DIALOG_TITLE), timeout=10)))
    time.sleep(1)
    check("nothing is saved after Cancel", os.stat(SAVED).st_mtime_ns == before
          and enabled(find("push button", "Save as image…"))
          and not any(t.startswith("Reading the drive") for t in page_texts()))


if __name__ == "__main__":
    main()
