"""The real Vantelio window in Arabic: the page's texts as po/ar.po has them, laid out right to
left (the About link in the window's top-left quarter), and a burn's progress bar filled from its
right end, read from a screenshot. The screenshots stay in the artefacts.

arabic_window.py VANTELIO AR_PO ARTEFACT_DIR IMAGE
"""

import os
import re
import subprocess
import sys
import time

import pyatspi

from a11y import (app_node, catalogue_texts, choose_drive, click, document, enabled, find,
                  running, text_of, wait_for, walk, xdo)

VANTELIO, AR_PO, ARTEFACTS, IMAGE = sys.argv[1:5]
failures = 0
checks = 0


def check(what, ok):
    global failures, checks
    checks += 1
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    failures += 0 if ok else 1
    return ok


def shot(name):
    path = os.path.join(ARTEFACTS, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=False)
    return path


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def pixel(path, x, y):
    """The screenshot's colour at (x, y), as ImageMagick writes it."""
    return subprocess.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                          check=True, capture_output=True, text=True).stdout.strip()


def seen():
    doc = document()
    out = set()
    for node in walk(doc) if doc else []:
        for t in (node.name, text_of(node).replace("\ufffc", "").strip()):
            if t:
                out.add(t)
    return out


def main():
    ar = catalogue_texts(AR_PO)
    with running(VANTELIO, os.path.join(ARTEFACTS, "vantelio.log")):
        walk_window(ar)
    print(f"arabic window: {checks - failures} passed, {failures} failed", flush=True)
    sys.exit(1 if failures else 0)


def walk_window(ar):
    flash_name = ar["Flash"]
    win = wait_for("the window", lambda: xdo("search", "--onlyvisible", "--name",
                                             "^Vantelio$").split(), 180)
    if not check("the window opened", bool(win)):
        return
    win = win[0]
    if not check(f"the page is Arabic: its Flash button reads {flash_name!r}",
                 bool(wait_for("the page", lambda: find("push button", name=flash_name), 120))):
        return
    shown = seen()
    left = sorted(en for en, tr in ar.items() if en != tr and en in shown)
    check(f"no English text that po/ar.po translates is shown: {left}", not left)
    check("Arabic texts are shown", sum(1 for t in shown if re.search(r"[\u0600-\u06ff]", t)) >= 5)

    # Mirrored: the About link in the window's top-left quarter.
    frame = next(n for n in walk(app_node()) if n.getRoleName() == "frame")
    fx, fy, fw, fh = extents(frame)
    about = find("link", contains=ar["About"])
    if check(f"the About link reads {ar['About']!r}", about is not None):
        ax, ay, aw, ah = extents(about)
        cx, cy = ax + aw // 2, ay + ah // 2
        check(f"the About link ({cx}, {cy}) is in the window's top-left quarter "
              f"({fx}, {fy}, {fw}x{fh})", fx <= cx < fx + fw // 2 and fy <= cy < fy + fh // 2)
    shot("flash-screen-idle")

    # A burn held at 40 %: the stick, the image, Flash and the question's answer.
    xdo("windowfocus", "--sync", win)
    check("the stick is chosen", choose_drive("Arabic Stick"))
    browse = find("push button", contains=ar["ISO File"])
    if not check("the image button is there", browse is not None):
        return
    click(browse)
    dialog = wait_for("the file dialog", lambda: [w for w in xdo(
        "search", "--onlyvisible", "--name", ".").split() if w != win])
    if not check("the file dialog opened", bool(dialog)):
        return
    xdo("windowfocus", "--sync", dialog[-1])
    xdo("key", "--window", dialog[-1], "ctrl+l")
    time.sleep(0.3)
    xdo("type", "--window", dialog[-1], "--delay", "20", IMAGE)
    time.sleep(0.3)
    xdo("key", "--window", dialog[-1], "Return")
    xdo("windowfocus", "--sync", win)
    name = os.path.basename(IMAGE)
    check("the image is chosen", bool(wait_for("the image", lambda: find("push button",
                                                                       contains=name), 20)))
    box = find("check box", contains=ar["Reformat before flashing"])
    if box is not None and not enabled(find("push button", name=flash_name)):
        click(box)
    click(find("push button", name=flash_name))
    erase = ar["Erase and flash"].split()[0]
    answer = wait_for("the question's answer", lambda: next(
        (n for q in walk(document()) if q.getRoleName() in ("alert", "dialog")
         for n in walk(q) if n.getRoleName() == "push button" and n.name.startswith(erase)),
        None), 20)
    if answer is not None:
        click(answer)
    bar = wait_for("the bar at 40 %", lambda: next(
        (n for n in walk(document()) if n.getRoleName() == "progress bar"
         and n.queryValue().currentValue == 40), None), 30)
    if not check("the burn runs at 40 %", bar is not None):
        shot("no-burn")
        return
    # Let the bar's width transition end before it is photographed.
    time.sleep(1)
    path = shot("flash-screen-burning")
    bx, by, bw, bh = extents(bar)
    y = by + bh // 2
    start, middle, end = (pixel(path, bx + bw * f // 100, y) for f in (4, 50, 96))
    print(f"the bar at {bx},{by} {bw}x{bh}: left {start}, middle {middle}, right {end}",
          flush=True)
    check("the bar is filled at its right end and empty at its middle and left",
          end != middle and start == middle)

    stop = find("push button", contains=ar["Stop"])
    if stop is not None:
        click(stop)


if __name__ == "__main__":
    main()
