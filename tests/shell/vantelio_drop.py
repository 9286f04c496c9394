"""Images dropped on the real Vantelio window (run by vantelio_drop.sh under Xvfb and a session
bus of its own): drag_source plays a file manager and xdotool drags from it with the first mouse
button onto the window. What the user gets is read from the accessibility tree, as a screen
reader reads the page: the dropped image chosen, and its published SHA-256 checked against the
sums file beside it, matching for one image and not for another.

vantelio_drop.py VANTELIO DRAG_SOURCE IMAGE_DIR SHOT_DIR
"""

import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from a11y import app_node, poll, running, text_of, walk, xdo  # noqa: E402

VANTELIO, DRAG_SOURCE, IMAGES, SHOTS = sys.argv[1:5]
failed = 0


def check(what, ok):
    global failed
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    failed += 0 if ok else 1


def page_texts():
    app = app_node()
    doc = next((n for n in walk(app) if n.getRoleName() == "document web"), None) if app else None
    out = []
    for node in walk(doc) if doc else []:
        text = text_of(node).replace("\ufffc", "").strip()
        out.append(text or node.name)
    return [t for t in out if t]


def shows(fragment):
    return any(fragment in t for t in page_texts())


def drag(path, window):
    """Drags `path` from drag_source onto the middle of `window`; what the source printed."""
    uri = pathlib.Path(path).as_uri()
    source = subprocess.Popen([DRAG_SOURCE, uri], stdout=subprocess.PIPE, text=True)
    poll(lambda: xdo("search", "--onlyvisible", "--name", "^Drag source$").split(), 10)
    geometry = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window).split())
    x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
    y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
    time.sleep(0.5)
    xdo("mousemove", "--sync", "60", "60", "mousedown", "1")
    for i in range(1, 21):
        xdo("mousemove", "--sync", str(60 + (x - 60) * i // 20), str(60 + (y - 60) * i // 20))
        time.sleep(0.05)
    time.sleep(0.3)
    xdo("mouseup", "1")
    out, _ = source.communicate(timeout=30)
    return out


def run():
    window = poll(lambda: xdo("search", "--onlyvisible", "--name", "^Vantelio$").split(), 60)
    check("the window is open", bool(window))
    if not window:
        return
    check("the page is read", bool(poll(lambda: shows("Browse..."), 60)))

    good = os.path.join(IMAGES, "raspios.img.xz")
    said = drag(good, window[0])
    check("the window takes the drop as a copy", "data asked" in said and "drag ended copy" in said)
    check("the dropped image is chosen", bool(poll(lambda: shows("raspios.img.xz"), 20)))
    matches = poll(lambda: shows("✓ Matches the published SHA-256 (SHA256SUMS)"), 30)
    check("its SHA-256 matches the one in SHA256SUMS beside it", bool(matches))
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "drop-matches.png")])

    bad = os.path.join(IMAGES, "other", "haos.img.zst")
    drag(bad, window[0])
    mismatch = poll(lambda: shows("✗ Does not match the published SHA-256 (haos.img.zst.sha256)"), 30)
    check("another image's SHA-256 does not match its own .sha256 file", bool(mismatch))
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "drop-mismatch.png")])
    if failed:
        print("the page shows:", page_texts(), flush=True)


with running(VANTELIO, os.path.join(SHOTS, "vantelio.log")):
    run()
print("all checks passed" if failed == 0 else f"{failed} check(s) failed", flush=True)
sys.exit(1 if failed else 0)
