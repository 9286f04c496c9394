"""Reading and clicking the real Vantelio window as a user would: its accessibility tree (what a
screen reader reads of the page and of GTK's dialogs) and the mouse through xdotool. The page's
own helpers (document, page_texts, find, question, ...) read the embedded page's document."""

import contextlib
import os
import re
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


def document():
    """The page's document in the running window, or None before it is shown."""
    app = app_node()
    return next((n for n in walk(app) if n.getRoleName() == "document web"), None) if app else None


def page_texts():
    """The page's texts in reading order: each node's text, or its name where it has none."""
    doc = document()
    out = []
    for node in walk(doc) if doc else []:
        t = text_of(node).replace("\ufffc", "").strip()
        out.append(t or node.name)
    return [t for t in out if t]


def find(role, name=None, contains=None):
    """The page's first node of `role`, named `name` and holding `contains` (in its name or
    text) where given."""
    doc = document()
    for node in walk(doc) if doc else []:
        if node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if contains is not None and contains not in (node.name + text_of(node)):
            continue
        return node
    return None


def question(starts="Erase "):
    """The modal question asked before a drive is erased (or a burn stopped, or a drive
    restored: `starts`), as a screen reader finds it."""
    doc = document()
    for node in walk(doc) if doc else []:
        if node.getRoleName() in ("alert", "dialog") and node.name.startswith(starts):
            return node
    return None


def button_in(node, name):
    return next((n for n in walk(node) if n.getRoleName() == "push button" and n.name == name), None)


def enabled(node):
    return node is not None and node.getState().contains(pyatspi.STATE_ENABLED)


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


def catalogue_texts(path):
    """A .po file's translated texts without values, msgid to msgstr (plural and fuzzy left out)."""
    out = subprocess.run(["msgcat", "--no-wrap", "--no-location", path], check=True,
                         capture_output=True, text=True).stdout
    texts = {}
    for entry in out.split("\n\n"):
        if "#, fuzzy" in entry or "msgid_plural" in entry:
            continue
        m = re.search(r'^msgid "(.*)"\nmsgstr "(.*)"$', entry, re.M)
        if m and m.group(1) and m.group(2) and "{" not in m.group(1):
            texts[unescape(m.group(1))] = unescape(m.group(2))
    return texts


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def wait_for(what, predicate, timeout=60.0):
    value = poll(predicate, timeout)
    if not value:
        print(f"timed out waiting for {what}; page shows: {page_texts()}", flush=True)
    return value


IMAGE_NAME = re.compile(r"\.(iso|img|raw|bin|xz|gz|zst|bz2|zip)$", re.IGNORECASE)


def choose_drive(product):
    """Focuses the drive drop-down and steps through its options with the arrow keys until the
    wanted drive is shown, the way a keyboard user picks from a closed drop-down."""
    combo = wait_for("the drive drop-down", lambda: find("combo box"))
    click(combo)
    time.sleep(0.5)
    xdo("key", "Escape")  # close the pop-up list, keep the focus
    # Down to the last option, then Up: the drive may lie either way from the one shown.
    for key in ["Down"] * 12 + ["Up"] * 12:
        if product in combo.name or product in text_of(combo) or any(
            product in n.name for n in walk(combo) if n.getState().contains(pyatspi.STATE_SELECTED)
        ):
            return True
        xdo("key", key)
        time.sleep(0.3)
    return False


def image_button():
    """The image field's button: it reads "Browse..." or the chosen image's name."""
    doc = document()
    for node in walk(doc) if doc else []:
        if node.getRoleName() == "push button" and (
                "Browse" in node.name or IMAGE_NAME.search(node.name)):
            return node
    return None


def pick_image(path):
    browse = wait_for("the image button", image_button)
    click(browse)
    dialog = wait_for("the file dialog", lambda: xdo("search", "--onlyvisible", "--name", "Open|Select|File").split())
    if not dialog:
        return False
    win = dialog[-1]
    xdo("windowfocus", "--sync", win)
    xdo("key", "--window", win, "ctrl+l")
    time.sleep(0.3)
    xdo("type", "--window", win, "--delay", "20", path)
    time.sleep(0.3)
    xdo("key", "--window", win, "Return")
    name = os.path.basename(path)
    # The image button is named by its caption and the image: "ISO File distro.iso".
    return wait_for(f"the chosen image {name}", lambda: f"ISO File {name}" in page_texts(),
                    timeout=20)
