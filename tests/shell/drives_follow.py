"""The drive list follows plugging (run by drives_follow.sh inside its namespace): starts
Vantelio, plugs the fixture's stick and unplugs it again, and watches ListUSB through the lsblk
stand-in's log (lsblk runs once per USB disk that ListUSB finds). What the user gets is checked
twice: by eye, in a photograph of the opened drop-down (dark text in the row under the
placeholder = a drive is listed), and by ear, in the accessibility tree that a screen reader
reads, which is first read before the stick is plugged. Prints how long the page took to list
the plugged stick (not a check).

The drive watch hears every block device of the machine, so any disk's event lists the drives
again: the checks count ListUSB against the bursts udev delivered (read from udevadm monitor)
rather than against the test's own events, and judge the unplugging by what the page ends up
showing. The unplugging is made with two listings in flight that found the stick before it
(one asked for by Refresh, one by another disk's event), held in the lsblk stand-in until the
page has listed again: their late answers must not bring the stick back.

drives_follow.py VANTELIO LOOP_NAME FIXTURE_ENTRY LSBLK_LOG LSBLK_HOLD OTHER_LOOP SHOT_DIR
"""

import os
import re
import subprocess
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from a11y import app_node, poll, walk  # noqa: E402

VANTELIO, LOOP, ENTRY, LSBLK_LOG, HOLD, OTHER, SHOTS = sys.argv[1:8]
# The drive watch's rule (DeviceWatch's defaults, which Vantelio uses): one call once events
# have stopped for QUIET seconds, or MOST seconds after the first event of a burst if they keep
# coming. SLACK covers the different moments at which udevadm and Vantelio wake up for an event.
QUIET, MOST, SLACK = 0.25, 0.75, 0.15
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


def announce(loop=LOOP, times=3):
    """A burst of kernel change events for a loop device, as a stick with partitions gives."""
    for i in range(times):
        with open(f"/sys/devices/virtual/block/{loop}/uevent", "w") as f:
            f.write("change")
        if i + 1 < times:
            time.sleep(0.03)


def lsblk_runs(kind="start"):
    """(time, device) of each lsblk run's start (or end), i.e. of each ListUSB that found the
    stick."""
    with open(LSBLK_LOG) as f:
        rows = [line.split() for line in f if line.strip()]
    return [(float(t), d) for k, t, d in rows if k == kind]


def listings():
    return lsblk_runs("start")


class UdevEvents:
    """The block events udev delivers, as udevadm monitor receives them (CLOCK_MONOTONIC, the
    clock of time.monotonic())."""

    def __init__(self):
        self.times = []
        self.proc = subprocess.Popen(["udevadm", "monitor", "--udev", "--subsystem-match=block"],
                                     stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"UDEV\s+\[(\d+\.\d+)\]", line)
            if m:
                self.times.append(float(m.group(1)))

    def quiet_for(self, seconds):
        return not self.times or time.monotonic() - self.times[-1] >= seconds

    def bursts(self, since, until_, quiet, most):
        """How many calls the watch's rule makes for the events between the two times."""
        calls, first, last = 0, None, None
        for t in (t for t in self.times if since <= t <= until_):
            if first is not None and (t - last > quiet or t - first > most):
                calls, first = calls + 1, None
            first = t if first is None else first
            last = t
        return calls + (first is not None)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def centre_of(role, name=None):
    """Where a node of the page sits on the screen (its centre), as the accessibility tree says:
    the layout moves as the page grows, so nothing is clicked by fixed coordinates."""
    node = poll(lambda: next(n for n in walk(app_node()) if n.getRoleName() == role
                             and (name is None or n.name == name)), 10)
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x + ext.width // 2, ext.y + ext.height // 2


def second_row_has_text(name):
    """Opens the drop-down, photographs the screen, closes it again; whether the open list has
    a row under the placeholder (a drive): the band there differs from the same band with the
    list closed, where the page below shows."""
    x, y = centre_of("combo box")
    closed = os.path.join(SHOTS, name + "-closed.png")
    subprocess.run(["import", "-window", "root", closed])
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
    time.sleep(0.7)
    shot = os.path.join(SHOTS, name + ".png")
    subprocess.run(["import", "-window", "root", shot])
    subprocess.run(["xdotool", "key", "Escape"])
    # The placeholder's row lies just under the drop-down; the second row under that.
    band = f"210x16+{x - 106}+{y + 47}"
    changed = subprocess.run(["convert", closed, shot, "-crop", band, "+repage", "-compose",
                              "difference", "-composite", "-colorspace", "Gray", "-format",
                              "%[fx:maxima]", "info:"], capture_output=True, text=True)
    return float(changed.stdout or 0) > 0.5


def click_refresh():
    x, y = centre_of("push button", "Refresh")
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])


def heard_options():
    """The drop-down's options as a screen reader hears them."""
    for node in walk(app_node()):
        if node.getRoleName() == "combo box":
            return [n.name for n in walk(node) if n.getRoleName() == "menu item"]
    return None


def hears_stick():
    return any(name.startswith("Follow Stick") for name in heard_options())


def never_within(predicate, seconds):
    """Whether predicate() stays false for `seconds`, read at least once (a read that fails
    while the tree changes under us counts as no reading)."""
    end, readings = time.monotonic() + seconds, 0
    while time.monotonic() < end or readings == 0:
        try:
            if predicate():
                return False
            readings += 1
        except Exception:
            if time.monotonic() > end + 10:
                return False
        time.sleep(0.1)
    return True


target = os.readlink(ENTRY)
os.unlink(ENTRY)  # not plugged yet
os.environ.pop("NO_AT_BRIDGE", None)
os.environ["GTK_A11Y"] = "atspi"
udev = UdevEvents()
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
    start, plugged = time.time(), time.monotonic()
    announce()
    check("a plugged stick is listed without Refresh", until(lambda: listings() != [], 10))
    if listings():
        print(f"event to listing: {(listings()[0][0] - start) * 1000:.0f} ms", flush=True)
    # Each burst of block events since the plug is one ListUSB that finds the stick: the test's
    # burst, and any other disk's that came meanwhile (one begun just before the plug may find
    # it too). Once udev has been quiet for long past the watch's delays, every burst has been
    # listed; if it never is, only bursts long past count for the fewest.
    settled = until(lambda: time.monotonic() - plugged >= 2 and udev.quiet_for(2), 10)
    now = time.monotonic()
    runs = len(listings())
    fewest = udev.bursts(plugged, now if settled else now - 3, QUIET + SLACK, MOST + SLACK)
    most = udev.bursts(plugged - MOST - SLACK, now, QUIET - SLACK, MOST - SLACK)
    events = len([t for t in udev.times if t >= plugged])
    check(f"one ListUSB per burst of block events ({runs} ListUSB; {events} events since the "
          f"plug in {fewest}..{most} bursts)", fewest <= runs <= most and runs >= 1)
    check("a screen reader hears the plugged stick", bool(poll(hears_stick, 10)))
    # The same listing asked for by a click on Refresh: the baseline of the benchmark.
    before = len(listings())
    start = time.time()
    click_refresh()
    if until(lambda: len(listings()) > before, 10):
        print(f"refresh to listing: {(listings()[before][0] - start) * 1000:.0f} ms", flush=True)
    check("the opened drop-down shows the stick", second_row_has_text("plugged"))

    # Unplugging while listings that found the stick are still running: one asked for by
    # Refresh and one by another disk's event, both held in lsblk until the page has listed
    # again after the unplugging.
    open(HOLD, "w").close()
    before = len(listings())
    click_refresh()
    check("a listing asked for by Refresh finds the stick and waits in lsblk",
          until(lambda: len(listings()) >= before + 1, 10))
    announce(OTHER, times=1)
    check("another disk's event lists the drives again, finds the stick and waits too",
          until(lambda: len(listings()) >= before + 2, 10))
    os.unlink(ENTRY)
    announce()
    check("after unplugging, the page lists again by itself and the stick is gone "
          "(for a screen reader)", bool(poll(lambda: not hears_stick(), 10)))
    check("... while listings begun before are still running",
          len(lsblk_runs("end")) < len(listings()))
    os.unlink(HOLD)
    check("the listings begun before end (with the stick)",
          until(lambda: len(lsblk_runs("end")) == len(listings()), 10))
    check("their answers do not bring the stick back", never_within(hears_stick, 1.5))
    check("the opened drop-down no longer shows it", not second_row_has_text("unplugged"))
    check("a screen reader no longer hears it", bool(poll(lambda: not hears_stick(), 10)))
finally:
    if os.path.exists(HOLD):
        os.unlink(HOLD)
    app.terminate()
    app.wait()
    udev.stop()
print("all checks passed" if failed == 0 else f"{failed} checks failed", flush=True)
sys.exit(1 if failed else 0)
