"""The real window follows the desktop's look through a stand-in settings portal (python3-dbusmock
on the private session bus that dbus-run-session gives): the colour scheme switched live and
back (the page redrawn dark without a reload: the focus stays where it was), higher contrast
live, and GNOME's text size as the web view's zoom, live and read at start. Photographs of each
look are left in SHOT_DIR for a person to look at.

appearance.py VANTELIO SHOT_DIR   (run under with-xvfb -s 1920x1080 dbus-run-session --)
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import dbus
import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from a11y import app_node, poll, running, walk, xdo  # noqa: E402

VANTELIO, SHOTS = sys.argv[1:3]
os.makedirs(SHOTS, exist_ok=True)
work = tempfile.mkdtemp(prefix="vantelio-appearance-")
passed = failed = 0

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
INTERFACE = "org.gnome.desktop.interface"


def check(what, ok):
    global passed, failed
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    passed += 1 if ok else 0
    failed += 0 if ok else 1


# What ReadOne answers, from a file the test writes before each start; a key it does not hold
# gets the portal's NotFound error, as a desktop without that setting answers. With "old" set,
# the portal predates ReadOne and answers only Read, with the value in one more variant.
values_file = os.path.join(work, "values.json")


def reader(method):
    wrap = 1 if method == "Read" else 0
    refuse = "" if method == "Read" else """
if values.get("old"):
    raise dbus.exceptions.DBusException("no ReadOne", name="org.freedesktop.DBus.Error.UnknownMethod")"""
    return f"""
import json
values = json.load(open({values_file!r}))
{refuse}
key = args[0] + " " + args[1]
if key not in values:
    raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")
kind, value = values[key]
ret = {{"u": dbus.UInt32, "d": dbus.Double, "b": dbus.Boolean}}[kind](value, variant_level={wrap})
"""


def set_values(values, old=False):
    with open(values_file, "w") as f:
        json.dump({"old": old, **{f"{ns} {key}": v for (ns, key), v in values.items()}}, f)


bus = dbus.SessionBus()
mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-l",
                         os.path.join(work, "portal.log"), PORTAL, PATH, SETTINGS])
if not poll(lambda: bus.name_has_owner(PORTAL), 30):
    print("FAIL the stand-in portal did not start")
    sys.exit(1)
portal = bus.get_object(PORTAL, PATH)
for method in ("ReadOne", "Read"):
    portal.AddMethod(SETTINGS, method, "ss", "v", reader(method),
                     dbus_interface="org.freedesktop.DBus.Mock")


def change(ns, key, value):
    portal.EmitSignal(SETTINGS, "SettingChanged", "ssv", [ns, key, value],
                      dbus_interface="org.freedesktop.DBus.Mock")


def window_id():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantelio$"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def shoot(name):
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def window_mean(wid):
    """The window's mean grey level, 0 (black) to 1 (white)."""
    shot = os.path.join(work, "window.png")
    subprocess.run(["import", "-window", wid, shot], check=True)
    out = subprocess.run(["convert", shot, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def differing(a, b):
    """How many pixels of two photographs differ."""
    out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                         text=True).stderr
    return int(float(out.split()[0]))


def alike(a, b):
    """Two photographs of the same look: a few anti-aliased pixels may differ between redraws."""
    return differing(a, b) <= 100


def settled_shot(name):
    """A photograph once the window has stopped changing (a redraw takes a few frames)."""
    before = shoot(name)
    for _ in range(20):
        time.sleep(0.3)
        now = shoot("." + name)
        if differing(before, now) == 0:
            break
        os.replace(now, before)
    return before


def heading():
    """The wordmark's heading: its width grows with the zoom."""
    return next(n for n in walk(app_node()) if n.getRoleName() == "heading"
                and n.name == "Vantelio")


def heading_width():
    return heading().queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width


def focused():
    return next((n for n in walk(app_node())
                 if n.getState().contains(pyatspi.STATE_FOCUSED)
                 and n.getRoleName() in ("push button", "link", "combo box")), None)


def start(values, log, old=False):
    set_values(values, old)
    return running(VANTELIO, os.path.join(work, log))


def until_dark(wid, dark):
    return poll(lambda: (window_mean(wid) < 0.3) == dark, 20) is not None


light_start = {(APPEARANCE, "color-scheme"): ["u", 0],
               (INTERFACE, "text-scaling-factor"): ["d", 1.0]}
with start(light_start, "vantelio-1.log") as proc:
    wid = poll(window_id, 30)
    check("the window opened", wid is not None)
    if wid is None:
        sys.exit(1)
    xdo("windowfocus", "--sync", wid)
    check("light at start (no preference)",
          poll(lambda: window_mean(wid) > 0.8 and heading_width() > 0, 30) is not None)
    base_width = heading_width()
    # The keyboard's focus on a control: a reload would drop it.
    for _ in range(3):
        xdo("key", "Tab")
        if poll(focused, 2):
            break
    before = focused()
    check(f"a control has the focus ({before.name if before else None!r})", before is not None)
    light = settled_shot("appearance-light.png")

    change(APPEARANCE, "color-scheme", dbus.UInt32(1, variant_level=1))
    check("dark after the portal's change", until_dark(wid, True))
    dark = settled_shot("appearance-dark.png")
    now = focused()
    check("no reload: the focus stays on the same control",
          now is not None and before is not None and now.name == before.name)
    check(f"dark differs from light ({differing(light, dark)} pixels)",
          differing(light, dark) > 100000)

    change(APPEARANCE, "color-scheme", dbus.UInt32(2, variant_level=1))
    check("light again after 'prefer light'", until_dark(wid, False))
    again = settled_shot("appearance-light-again.png")
    check(f"the same picture as before ({differing(light, again)} pixels differ)",
          alike(light, again))

    change(APPEARANCE, "contrast", dbus.UInt32(1, variant_level=1))
    more = None
    if poll(lambda: differing(light, shoot(".contrast.png")) > 1000, 20):
        more = settled_shot("appearance-light-more-contrast.png")
    check("higher contrast redraws the page", more is not None)
    change(APPEARANCE, "contrast", dbus.UInt32(0, variant_level=1))
    check("and back", poll(lambda: alike(light, shoot(".contrast.png")), 20) is not None)

    change(INTERFACE, "text-scaling-factor", dbus.Double(2.0, variant_level=1))
    grown = poll(lambda: (lambda w: w if abs(w / base_width - 2) < 0.05 else None)(heading_width()),
                 20)
    check(f"text scaling 2.0: the wordmark twice as wide ({base_width} -> {grown})",
          grown is not None)
    settled_shot("appearance-zoom-200.png")
    change(INTERFACE, "text-scaling-factor", dbus.Double(1.0, variant_level=1))
    check("text scaling 1.0: back to its width",
          poll(lambda: heading_width() == base_width, 20) is not None)
    check("still running", proc.poll() is None)

# Read at start, from a portal that has only Read: a dark desktop with large text shows the page
# dark and zoomed from the first page it draws on.
dark_start = {(APPEARANCE, "color-scheme"): ["u", 1],
              (INTERFACE, "text-scaling-factor"): ["d", 2.0]}
with start(dark_start, "vantelio-2.log", old=True):
    wid = poll(window_id, 30)
    check("the window opened again", wid is not None)
    if wid is not None:
        check("dark from the start", until_dark(wid, True))
        check("zoomed from the start",
              poll(lambda: abs(heading_width() / base_width - 2) < 0.05, 30) is not None)
        settled_shot("appearance-dark-zoom-200-at-start.png")

# A machine without GNOME's schemas (g_settings_new would abort on a missing one): the window
# opens and follows the portal as before.
os.environ["XDG_DATA_DIRS"] = os.path.join(work, "no-schemas")
os.environ.pop("GSETTINGS_SCHEMA_DIR", None)
with start(dark_start, "vantelio-3.log") as proc:
    wid = poll(window_id, 30)
    check("without GNOME's schemas: the window opens, dark",
          wid is not None and until_dark(wid, True) and proc.poll() is None)

mock.terminate()
mock.wait(10)
calls = open(os.path.join(work, "portal.log")).read()
check("the settings were read with ReadOne, and Read where it was missing",
      "ReadOne" in calls and " Read " in calls)
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
