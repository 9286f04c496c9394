"""Reading and clicking the real Vantelio window as a user would: its accessibility tree (what a
screen reader reads of the page and of GTK's dialogs) and the mouse through xdotool."""

import contextlib
import os
import subprocess
import time

import pyatspi


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return ""


def app_node():
    """The running vantelio process's accessible, or None before it has registered."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "vantelio":
            return app
    return None


def centre(node):
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x + ext.width // 2, ext.y + ext.height // 2


def click(node):
    x, y = centre(node)
    xdo("mousemove", "--sync", str(x), str(y))
    xdo("click", "1")


def poll(predicate, timeout=60.0):
    """The first true value of predicate() within `timeout` seconds, or None. Exceptions count
    as not yet: the tree changes under us while the page renders."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = predicate()
            if value:
                return value
        except Exception:
            pass
        time.sleep(0.25)
    return None


@contextlib.contextmanager
def running(vantelio, log_path):
    """Runs the vantelio binary, readable through the accessibility bus, with its output in
    `log_path`; stops it when the block ends."""
    os.environ.pop("NO_AT_BRIDGE", None)
    os.environ["GTK_A11Y"] = "atspi"
    with open(log_path, "w") as log:
        proc = subprocess.Popen([vantelio], stdout=log, stderr=subprocess.STDOUT)
        try:
            yield proc
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
