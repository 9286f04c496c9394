"""The desktop around the real Vantelio window while jobs write a drive (run by desktop.sh in its
namespace, under Xvfb and a session bus of its own). The desktop's services are python-dbusmock
stand-ins: in "session" a session manager (GtkApplication's inhibitor) and a notification
server; in "logind" no session manager, and logind on a private system bus. The page is driven
with xdotool and read through the accessibility tree; the stand-ins' logs, dbus-monitor's log of
the LauncherEntry signals and the window's title (xdotool getwindowname) say what the desktop
was told. Each job ends in its own way: success, failure, stop from the page, the helper killed,
and in "session" the stick vanishing mid-write. A job ends with the window active, or with
another window (a plain GTK window) active.

desktop.py MODE VANTELIO LOOP_NAME WORK_DIR SHOT_DIR
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from a11y import (button_in, click, document, enabled, find, page_texts, poll,  # noqa: E402
                  question, running, text_of, walk, xdo)

MODE, VANTELIO, LOOP, WORK, SHOTS = sys.argv[1:6]
PY = "/usr/bin/python3"
DRIVE = f"SanDisk Desk Stick (/dev/{LOOP})"
IMAGE = os.path.join(WORK, "images", "desk.img")
SM_LOG, NOTIFY_LOG, LOGIND_LOG = (os.path.join(SHOTS, f"{n}.log")
                                  for n in ("session-manager", "notifications", "logind"))
LAUNCHER_LOG = os.path.join(SHOTS, "launcher-entry.log")
failed = 0


def check(what, ok):
    global failed
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    failed += 0 if ok else 1
    return ok


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], check=False)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def gdbus(bus, dest, path, method, *args):
    return subprocess.run(["gdbus", "call", f"--{bus}", "--dest", dest, "--object-path", path,
                           "--method", method, *args], capture_output=True, text=True)


def owned(bus, name):
    out = gdbus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", name).stdout
    return "true" in out


# --- the stand-ins ------------------------------------------------------------------------------

def start_services(procs):
    if MODE == "logind":
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                f"--address=unix:path={WORK}/system-bus"],
                               stdout=subprocess.PIPE, text=True)
        procs.append(bus)
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = bus.stdout.readline().strip()
        procs.append(subprocess.Popen([PY, "-m", "dbusmock", "--system", "--template", "logind",
                                       "-l", LOGIND_LOG]))
        check("the stand-in logind is on the private system bus",
              bool(poll(lambda: owned("system", "org.freedesktop.login1"), 20)))
    else:
        procs.append(subprocess.Popen([PY, "-m", "dbusmock", "--session", "-l", SM_LOG,
                                       "org.gnome.SessionManager", "/org/gnome/SessionManager",
                                       "org.gnome.SessionManager"]))
        check("the stand-in session manager is on the bus",
              bool(poll(lambda: owned("session", "org.gnome.SessionManager"), 20)))
        for method in (
            ("RegisterClient", "ss", "o", "ret = '/org/gnome/SessionManager/Client1'"),
            ("Inhibit", "susu", "u",
             "self.cookies = getattr(self, 'cookies', 100) + 1; ret = self.cookies"),
            ("Uninhibit", "u", "", ""),
            ("IsInhibited", "u", "b", "ret = False"),
        ):
            gdbus("session", "org.gnome.SessionManager", "/org/gnome/SessionManager",
                  "org.freedesktop.DBus.Mock.AddMethod", "org.gnome.SessionManager", *method)
    procs.append(subprocess.Popen([PY, "-m", "dbusmock", "--session", "--template",
                                   "notification_daemon", "-l", NOTIFY_LOG]))
    check("the stand-in notification server is on the bus",
          bool(poll(lambda: owned("session", "org.freedesktop.Notifications"), 20)))
    procs.append(subprocess.Popen(
        ["dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
        stdout=open(LAUNCHER_LOG, "w"), stderr=subprocess.DEVNULL))
    # Another window for the user to be in while a job ends.
    procs.append(subprocess.Popen([PY, "-c", (
        "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
        "w = Gtk.Window(title='Elsewhere'); w.set_default_size(300, 200); w.move(1500, 800); "
        "w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()")],
        env={**os.environ, "NO_AT_BRIDGE": "1"}))


def inhibits():
    """(cookie or None, reason, flags) of each Inhibit the session manager got; the cookies it
    gave are 101, 102, ... in order."""
    calls = re.findall(r'Inhibit "([^"]*)" (\d+) "([^"]*)" (\d+)', read(SM_LOG))
    return [(101 + i, reason, int(flags)) for i, (_, _, reason, flags) in enumerate(calls)]


def uninhibits():
    return [int(c) for c in re.findall(r"Uninhibit (\d+)", read(SM_LOG))]


def logind_calls():
    return re.findall(r'Inhibit "([^"]*)" "([^"]*)" "([^"]*)" "([^"]*)"', read(LOGIND_LOG))


def logind_held():
    out = gdbus("system", "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager.ListInhibitors").stdout
    return re.findall(r"\('([^']*)', '([^']*)', '([^']*)', '([^']*)'", out)


def notifications():
    """(summary, body) of each Notify the notification server got."""
    return re.findall(r'Notify "[^"]*" \d+ "[^"]*" "([^"]*)" "([^"]*)"', read(NOTIFY_LOG))


def closed_notifications():
    return len(re.findall(r"CloseNotification", read(NOTIFY_LOG)))


def launcher_updates():
    """Each Update signal as (uri, {key: value}) from dbus-monitor's log."""
    updates = []
    for block in read(LAUNCHER_LOG).split("signal time=")[1:]:
        if "member=Update" not in block:
            continue
        uri = re.search(r'string "(application://[^"]*)"', block)
        props = {}
        for key, kind, value in re.findall(
                r'dict entry\(\s*string "([^"]*)"\s*variant\s*(double|boolean)\s*(\S+)', block):
            props[key] = float(value) if kind == "double" else value == "true"
        updates.append((uri.group(1) if uri else "", props))
    return updates


# --- the page -----------------------------------------------------------------------------------

def choose(window):
    """The stick and the image chosen, as a keyboard user picks from the drop-down and types the
    image's path in the file dialog."""
    xdo("windowfocus", "--sync", window)
    listed = lambda: any("Desk Stick" in n.name for n in walk(find("combo box")))  # noqa: E731
    if not listed():
        click(find("push button", "Refresh"))
        poll(listed, 20)
    combo = poll(lambda: find("combo box"), 30)
    if combo is None:
        return False
    click(combo)
    time.sleep(0.5)
    xdo("key", "Escape")
    for _ in range(6):
        if poll(lambda: "Desk Stick" in combo.name or "Desk Stick" in text_of(combo), 1):
            break
        xdo("key", "Down")
    browse = poll(lambda: next((n for n in walk(document()) if n.getRoleName() == "push button"
                                and ("Browse" in n.name or "desk.img" in n.name)), None), 20)
    click(browse)
    dialog = poll(lambda: xdo("search", "--onlyvisible", "--name", "Open|Select|File").split(), 20)
    if not dialog:
        return False
    xdo("windowfocus", "--sync", dialog[-1])
    xdo("key", "--window", dialog[-1], "ctrl+l")
    time.sleep(0.3)
    xdo("type", "--window", dialog[-1], "--delay", "20", IMAGE)
    time.sleep(0.3)
    xdo("key", "--window", dialog[-1], "Return")
    xdo("windowfocus", "--sync", window)
    poll(lambda: "desk.img" in page_texts(), 20)
    # What lsblk makes of the stick depends on udev's records of the loop device: a stick not
    # seen as FAT32 is reformatted first.
    box = poll(lambda: next((n for n in walk(document()) if n.getRoleName() == "check box"
                             and "Reformat before flashing" in n.name), None), 3)
    if box is not None and not enabled(find("push button", "Flash")):
        click(box)
    return bool(poll(lambda: enabled(find("push button", "Flash")), 20))


def title(window):
    return xdo("getwindowname", window).strip()


def focus_of():
    return xdo("getwindowfocus").strip()


ENDS = {"succeed": "✓ Burn complete", "fail": "Failed", "stop": "Stopped", "kill": "Failed",
        "gone": "Failed"}
SUMMARIES = {"succeed": "Flash complete", "fail": "Flash failed", "stop": "Flash stopped",
             "kill": "Flash failed", "gone": "Flash failed"}


def job(window, elsewhere, case, away, after_notice, restore=False):
    """One burn (or restore) from the page to its end, checked from the desktop's side.
    `after_notice`: the job before ended with a notification."""
    where = "with another window active" if away else "with the window active"
    print(f"-- a {'restore' if restore else 'burn'} that ends: {case}, {where}", flush=True)
    with open(os.path.join(WORK, "mode"), "w") as f:
        f.write(case)
    doing = "Restoring " if restore else "Writing an image to "
    ends = ("✓ Drive restored" if case == "succeed" else ENDS[case]) if restore else ENDS[case]
    summary = SUMMARIES[case].replace("Flash", "Restore") if restore else SUMMARIES[case]
    open(os.path.join(WORK, "hold"), "w").close()
    before = dict(inhibits=len(inhibits()), logind=len(logind_calls()), notes=len(notifications()),
                  closed=closed_notifications(), updates=len(launcher_updates()))
    xdo("windowfocus", "--sync", window)
    if restore:
        click(find("push button", "Restore drive"))
        q = poll(lambda: question("Restore "), 10)
        if not check("Restore drive asks first", q is not None):
            return
        click(button_in(q, "Erase and restore"))
    else:
        if find("push button", "Clear") is not None and not enabled(find("push button", "Flash")):
            click(find("push button", "Clear"))
        if not enabled(find("push button", "Flash")) and not check(
                "the stick and the image are chosen", choose(window)):
            return
        xdo("windowfocus", "--sync", window)
        click(find("push button", "Flash"))
        q = poll(lambda: question("Erase "), 5)
        if q is not None:
            click(button_in(q, "Erase and flash"))
    check("the title shows the job's percentage", poll(lambda: title(window) == "42 % — Vantelio", 30))
    if away:
        xdo("windowfocus", "--sync", elsewhere)
    if after_notice:
        check("the start withdrew the last job's notification",
              poll(lambda: closed_notifications() > before["closed"], 10))

    if MODE == "session":
        new = inhibits()[before["inhibits"]:]
        check("one Inhibit for the job, of suspend and logout (flags 4 | 1), naming the drive",
              len(new) == 1 and new[0][2] == 5 and new[0][1] == doing + DRIVE)
        cookie = new[0][0] if new else None
    else:
        check("one logind Inhibit for the burn: sleep:shutdown, block, naming the drive",
              bool(poll(lambda: len(logind_calls()) == before["logind"] + 1, 10)) and
              logind_calls()[-1][0] == "sleep:shutdown" and logind_calls()[-1][3] == "block" and
              logind_calls()[-1][2] == doing + DRIVE)
        check("logind holds the inhibitor while the burn runs",
              [h[0] for h in logind_held()] == ["sleep:shutdown"])
    updates = poll(lambda: [u for u in launcher_updates()[before["updates"]:]
                            if u[1].get("progress") == 0.42], 10)
    check("the dock is told 42 % for the desktop entry, progress shown",
          bool(updates) and updates[-1][0] == "application://org.vantelio.Vantelio.desktop"
          and updates[-1][1].get("progress-visible") is True)
    # The burst of 43 progress lines reached the dock in a few updates, not one each.
    burst = launcher_updates()[before["updates"]:]
    check(f"the dock heard a few updates for 43 progress lines ({len(burst)})", 1 <= len(burst) <= 6)
    shot(f"{case}-running")

    if case == "stop":
        click(find("push button", "Stop"))
        q = poll(lambda: question("Stop "), 20)
        if q is not None:
            click(button_in(q, "Stop writing"))
    elif case == "kill":
        with open(os.path.join(WORK, "helper.pid")) as f:
            os.kill(int(f.read()), signal.SIGKILL)
    elif case == "gone":
        # The stick is lost (over a suspend, say) before the helper could finish.
        entry = os.path.join(WORK, "fixture", "class", LOOP)
        target = os.readlink(entry)
        os.unlink(entry)
    if case in ("succeed", "fail", "gone"):
        os.unlink(os.path.join(WORK, "hold"))

    check(f"the page shows the end ({ends})", poll(lambda: ends in page_texts(), 30))
    check("the title is \"Vantelio\" again", poll(lambda: title(window) == "Vantelio", 10))
    if MODE == "session":
        check("the inhibitor is released (Uninhibit of its cookie)",
              bool(poll(lambda: cookie is not None and uninhibits().count(cookie) == 1, 10)))
    else:
        check("the logind inhibitor is released", bool(poll(lambda: not logind_held(), 10)))
    end = poll(lambda: [u for u in launcher_updates()[before["updates"]:]
                        if u[1].get("progress-visible") is False], 10)
    check("the dock hides the progress at the end, urgent only when away",
          bool(end) and end[-1][1].get("urgent") is away)
    if case == "gone":
        said = f"{DRIVE} was disconnected before the {'restore' if restore else 'flash'} ended"
        check("the page says the drive was disconnected",
              any(said in t for t in page_texts()))
        check("the page never says the job succeeded",
              not {"✓ Burn complete", "✓ Drive restored"} & set(page_texts()))
        os.symlink(target, entry)  # plugged in again
    if away:
        note = poll(lambda: notifications()[before["notes"]:], 10)
        check("one notification, its outcome and the drive",
              bool(note) and len(note) == 1 and note[0][0] == summary and DRIVE in note[0][1])
        if case == "gone" and note:
            check("the notification says the drive was disconnected", "was disconnected" in note[0][1])
    else:
        time.sleep(1)
        check("no notification while the window is active", len(notifications()) == before["notes"])
    shot(f"{case}-ended")


def run():
    found = poll(lambda: xdo("search", "--onlyvisible", "--name", "^Vantelio$").split(), 60)
    elsewhere = poll(lambda: xdo("search", "--onlyvisible", "--name", "^Elsewhere$").split(), 30)
    if not check("the window is open", bool(found)) or not check("so is another", bool(elsewhere)):
        return
    window, elsewhere = found[0], elsewhere[0]
    check("the page lists the stick", bool(poll(lambda: any(
        "Desk Stick" in n.name for n in walk(find("combo box"))), 60)))
    check("the window's title is \"Vantelio\"", title(window) == "Vantelio")
    job(window, elsewhere, "succeed", away=False, after_notice=False)
    job(window, elsewhere, "fail", away=True, after_notice=False)
    if MODE == "session":
        # The notification's click (its default action) brings the window back.
        gdbus("session", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications",
              "ActionInvoked", "us", "[<uint32 1>, <'default'>]")
        check("clicking the notification brings the window back",
              bool(poll(lambda: focus_of() == window, 10)))
    # A clicked notification is gone already: the next start has none to withdraw.
    job(window, elsewhere, "stop", away=True, after_notice=MODE != "session")
    if MODE == "session":
        job(window, elsewhere, "gone", away=True, after_notice=True, restore=True)
    job(window, elsewhere, "kill", away=False, after_notice=True)
    if MODE == "session":
        job(window, elsewhere, "gone", away=True, after_notice=False)
    if failed:
        print("the page shows:", page_texts(), flush=True)


procs = []
try:
    start_services(procs)
    with running(VANTELIO, os.path.join(SHOTS, "vantelio.log")):
        run()
finally:
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
print("all checks passed" if failed == 0 else f"{failed} check(s) failed", flush=True)
sys.exit(1 if failed else 0)
