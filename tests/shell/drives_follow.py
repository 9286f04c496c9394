"""The drive list follows plugging (run by drives_follow.sh inside its namespace): starts
Vantelio, plugs the fixture's stick and unplugs it again, and watches ListUSB through the lsblk
stand-in's log (lsblk runs once per USB disk that ListUSB finds). What the user gets is checked
twice: by eye, in a photograph of the opened drop-down (dark text in the row under the
placeholder = a drive is listed), and by ear, in the accessibility tree that a screen reader
reads, which is first read before the stick is plugged. Prints how long the page took to list
the plugged stick (not a check).

drives_follow.py VANTELIO LOOP_NAME FIXTURE_ENTRY LSBLK_LOG SHOT_DIR
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from a11y import app_node, poll, walk  # noqa: E402

VANTELIO, LOOP, ENTRY, LSBLK_LOG, SHOTS = sys.argv[1:6]
failed = 0


def check(what, ok):
    global failed
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    failed += 0 if ok else 1


def until(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def announce():
    """A burst of kernel change events for the loop device, as a stick with partitions gives."""
    for _ in range(3):
        with open(f"/sys/devices/virtual/block/{LOOP}/uevent", "w") as f:
            f.write("change")
        time.sleep(0.03)


def listings():
    """(time, device) of each lsblk run, i.e. of each ListUSB that found the stick."""
    with open(LSBLK_LOG) as f:
        return [(float(t), d) for t, d in (line.split() for line in f if line.strip())]


def second_row_has_text(name):
    """Opens the drop-down, photographs the screen, closes it again; whether the row under the
    placeholder holds text (a drive)."""
    # The drop-down's place in the 1024 x 768 window, centred on the 1920 x 1080 screen.
    subprocess.run(["xdotool", "mousemove", "--sync", "718", "613", "click", "1"])
    time.sleep(0.7)
    shot = os.path.join(SHOTS, name + ".png")
    subprocess.run(["import", "-window", "root", shot])
    subprocess.run(["xdotool", "key", "Escape"])
    darkest = subprocess.run(["convert", shot, "-crop", "210x16+612+662", "-colorspace", "Gray",
                              "-format", "%[fx:minima]", "info:"], capture_output=True, text=True)
    return float(darkest.stdout or 1) < 0.5


def heard_options():
    """The drop-down's options as a screen reader hears them."""
    for node in walk(app_node()):
        if node.getRoleName() == "combo box":
            return [n.name for n in walk(node) if n.getRoleName() == "menu item"]
    return None


def hears_stick():
    return any(name.startswith("Follow Stick") for name in heard_options())


target = os.readlink(ENTRY)
os.unlink(ENTRY)  # not plugged yet
os.environ.pop("NO_AT_BRIDGE", None)
os.environ["GTK_A11Y"] = "atspi"
app = subprocess.Popen([VANTELIO])
try:
    check("the window appears", until(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Vantelio$"],
        capture_output=True).returncode == 0, 60))
    time.sleep(3)  # the page has loaded and listed the drives: none
    check("no stick at start-up", listings() == [])
    check("a screen reader hears only the placeholder",
          poll(heard_options, 20) == ["Choose device..."])

    os.symlink(target, ENTRY)
    start = time.time()
    announce()
    check("a plugged stick is listed without Refresh", until(lambda: listings() != [], 10))
    time.sleep(1.5)
    runs = listings()
    check(f"one ListUSB for the burst ({len(runs)})", len(runs) == 1 and runs[0][1] == f"/dev/{LOOP}")
    check("a screen reader hears the plugged stick", bool(poll(hears_stick, 10)))
    if runs:
        print(f"event to listing: {(runs[0][0] - start) * 1000:.0f} ms", flush=True)
    # The same listing asked for by a click on Refresh: the baseline of the benchmark.
    start = time.time()
    subprocess.run(["xdotool", "mousemove", "--sync", "802", "578", "click", "1"])
    if until(lambda: len(listings()) > len(runs), 10):
        print(f"refresh to listing: {(listings()[-1][0] - start) * 1000:.0f} ms", flush=True)
    runs = listings()
    check("the opened drop-down shows the stick", second_row_has_text("plugged"))

    os.unlink(ENTRY)
    announce()
    time.sleep(1.5)
    check("after unplugging, no ListUSB finds the stick", len(listings()) == len(runs))
    check("the opened drop-down no longer shows it", not second_row_has_text("unplugged"))
    check("a screen reader no longer hears it", bool(poll(lambda: not hears_stick(), 10)))
finally:
    app.terminate()
    app.wait()
print("all checks passed" if failed == 0 else f"{failed} checks failed", flush=True)
sys.exit(1 if failed else 0)
