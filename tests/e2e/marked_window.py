"""Walks the real Vantelio window in the marked test language through its screens, states and
questions, and at each step reads everything it shows through the accessibility tree (texts,
names, descriptions, placeholders) and the window's title: any that holds words but no mark
"[" came from a text that was not looked up in the catalogue. Data is allowed unmarked: the
drive's name and path, sizes, the image's name and path, the product's name, numbers.

marked_window.py VANTELIO CLOSE_WINDOW ARTEFACT_DIR WORK LOOP OTHER
"""

import os
import re
import subprocess
import sys
import time
import urllib.parse

from a11y import (app_node, button_in, choose_drive, click, document, enabled, find, poll,
                  running, text_of, walk, xdo)

VANTELIO, CLOSE_WINDOW, ARTEFACTS, WORK, LOOP, OTHER = sys.argv[1:7]
IMAGE = os.path.join(WORK, "images", "notes.txt")
SUMMED = os.path.join(WORK, "images", "disk.img")
PASTED = "abc"
SAVED = os.path.join(WORK, "marked-save.img")
DATA = [SAVED, os.path.basename(SAVED), IMAGE, os.path.basename(IMAGE), SUMMED,
        os.path.basename(SUMMED), "SHA256SUMS", LOOP, os.path.basename(LOOP), OTHER,
        os.path.basename(OTHER), "Other Stick", "Mark Stick",
        "SanDisk", "Vantelio", "Vantel", "io", PASTED]
DATA_PATTERNS = [
    # The helper's failure as the back end passes it on, before the codes it will carry.
    re.compile(r"^exit status \d+$"),
    re.compile(r"\d+(\.\d+)?\s*[KMGT]?B\b"),  # sizes
    re.compile(r"\b[0-9a-f]{64}\b"),  # sums
    re.compile(r"\d+"),
]
# GTK's own words, from its own catalogue: the kind of message a dialog is.
GTK_OWN = {"Warning"}
failures = []
steps = 0


def log(msg):
    print(msg, flush=True)


def check(what, ok):
    global steps
    steps += 1
    log(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)
    return ok


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, name + ".png")],
                   check=False)


def unmarked(text):
    """Whether `text` holds words but no mark, once the data in it is taken out."""
    if "[" in text or text in GTK_OWN:
        return False
    rest = text
    # The longest first: a short value ("2") must not break a path that holds it.
    for data in sorted(DATA, key=len, reverse=True):
        rest = rest.replace(data, " ")
    for pattern in DATA_PATTERNS:
        rest = pattern.sub(" ", rest)
    return re.search(r"[^\W\d_]", rest) is not None


def attributes(node):
    try:
        return dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
    except Exception:
        return {}


def shown_texts(root):
    """What `root` and everything under it shows or names: (where, text) pairs."""
    out = []
    for node in walk(root) if root is not None else []:
        role = node.getRoleName()
        for kind, value in (("name", node.name), ("text", text_of(node).replace("\ufffc", "")),
                            ("description", node.description),
                            ("placeholder", attributes(node).get("placeholder-text", ""))):
            value = (value or "").strip()
            if value:
                out.append((f"{role} {kind}", value))
    return out


def audit(step, root=None):
    """Every text the page (or `root`) shows now carries the mark."""
    shot(re.sub(r"\W+", "-", step).strip("-"))
    texts = shown_texts(root if root is not None else document())
    bad = sorted({f"{where}: {text!r}" for where, text in texts if unmarked(text)})
    check(f"{step}: {len(texts)} texts, all marked" + (f"; unmarked: {bad}" if bad else ""),
          bool(texts) and not bad)


def wait_for(what, predicate, timeout=30.0):
    value = poll(predicate, timeout)
    if not value:
        log(f"timed out waiting for {what}")
    return value


def button(contains):
    return find("push button", contains=contains)


def set_mode(mode):
    with open(os.path.join(WORK, "mode"), "w") as f:
        f.write(mode)


def question(starts):
    doc = document()
    for node in walk(doc) if doc else []:
        if node.getRoleName() in ("alert", "dialog") and node.name.startswith(starts):
            return node
    return None


def pick(win, path):
    """Chooses `path` in the file dialog, checking the dialog's title is marked."""
    click(find("push button", contains="[[ISO File]"))
    dialog = wait_for("the file dialog", lambda: xdo("search", "--onlyvisible", "--name",
                                                     r"^\[Open File\]$").split())
    check("the file dialog is titled in the marked language", bool(dialog))
    if dialog:
        xdo("windowfocus", "--sync", dialog[-1])
        xdo("key", "--window", dialog[-1], "ctrl+l")
        time.sleep(0.3)
        xdo("type", "--window", dialog[-1], "--delay", "20", path)
        time.sleep(0.3)
        xdo("key", "--window", dialog[-1], "Return")
    xdo("windowfocus", "--sync", win)
    name = os.path.basename(path)
    return check(f"the image {name} is chosen",
                 bool(wait_for("the image", lambda: button(name))))


def helper_lines():
    """The helper's example lines, one a code, in the order the stand-in serves them: the
    eject's line last."""
    with open(os.path.join(WORK, "helper-errors.txt"), encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    return ([l for l in lines if not l.startswith("EJECT:")] +
            [l for l in lines if l.startswith("EJECT:")])


def untranslated_codes():
    """The codes the page shows in the helper's own words, as the page lists them."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "frontend",
                          "src", "lib", "helper-errors.ts")
    with open(source, encoding="utf-8") as f:
        body = re.search(r"untranslatedCodes = new Set\(\[(.*?)\]\)", f.read(), re.S).group(1)
    return set(re.findall(r'"([^"]+)"', body))


def line_data(line, untranslated):
    """What of a helper line is data on screen: its fields' values (drives, paths, sizes,
    offsets, programs, the system's own words for an error), the raw line itself (under
    "Details"), and, for a code the page shows in the helper's words, that sentence."""
    sentence, _, fields = line.partition("\t")
    values = dict(f.split("=", 1) for f in fields.split(" ") if "=" in f)
    data = [line, line.split(":", 1)[1] if ":" in line else line]
    data += sorted((urllib.parse.unquote(v) for k, v in values.items() if k != "code" and v),
                   key=len, reverse=True)
    if values.get("code") in untranslated:
        data.append(sentence.split(":", 1)[1])
    return values.get("code", ""), data


def walk_failures(win):
    """Every helper failure code, each through a burn the stand-in fails with the next example
    line: the alert that tells it is read and required marked, but for the line's data."""
    global DATA
    set_mode("fail")
    untranslated = untranslated_codes()
    lines = helper_lines()
    base = list(DATA)
    opened = False
    for i, line in enumerate(lines):
        code, data = line_data(line, untranslated)
        DATA = data + base
        xdo("windowfocus", "--sync", win)
        flash = wait_for("Flash", lambda: enabled(button("[Flash]")) and button("[Flash]"), 20)
        if not check(f"{code}: Flash is ready", bool(flash)):
            break
        def served():
            try:
                with open(os.path.join(WORK, "served")) as f:
                    return int(f.read().strip() or 0) > i
            except FileNotFoundError:
                return False

        # Away first: a pointer already over Flash makes xdotool's synced move wait.
        xdo("mousemove", "0", "0")
        click(flash)
        # The drive may be asked about first: answered if so, not waited for.
        q = wait_for("the burn's start", lambda: served() or question("["), 20)
        if q is not None and q is not True:
            click(button_in(q, next(n.name for n in walk(q)
                                    if n.getRoleName() == "push button" and "Erase" in n.name)))

        if not check(f"{code}: the helper's line is given",
                     bool(wait_for("the stand-in", served, 20))):
            break
        if line.startswith("EJECT:"):
            done = wait_for("the job's end", lambda: button("[Stop]") is None and any(
                "[" in text_of(n) and "eject" in text_of(n).lower() for n in walk(document())),
                20)
            check(f"{code}: the eject's failure is told", bool(done))
            audit(f"failure {code}")
            continue
        shown = wait_for("the failure", lambda: button("[Stop]") is None and any(
            "[Details]" in (n.name + text_of(n)) for n in walk(document())), 20)
        if not check(f"{code}: the failure is shown", bool(shown)):
            continue
        if not opened:
            summary = next((n for n in walk(document()) if n.childCount == 0
                            and "[Details]" in (n.name + text_of(n))), None)
            click(summary)
            check("a failure's Details shows the helper's own line", bool(wait_for(
                "the raw line", lambda: any(line in text_of(n) for n in walk(document())), 5)))
            audit("a failure's Details opened")
            opened = True
            continue
        texts = shown_texts(document())
        bad = sorted({f"{where}: {t!r}" for where, t in texts if unmarked(t)})
        check(f"failure {code}: {len(texts)} texts, all marked" +
              (f"; unmarked: {bad}" if bad else ""), not bad)
    DATA = base
    check(f"all {len(lines)} helper lines walked",
          os.path.exists(os.path.join(WORK, "served")) and
          int(open(os.path.join(WORK, "served")).read()) == len(lines))


def main():
    with running(VANTELIO, os.path.join(ARTEFACTS, "vantelio.log")):
        walk_window()
    log(f"marked window: {steps - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


def walk_window():
    win = wait_for("the window", lambda: xdo("search", "--onlyvisible", "--name",
                                             "^Vantelio$").split(), 180)
    if not check("the window opened", bool(win)):
        return
    win = win[0]
    if not check("the page is in the marked language",
                 bool(wait_for("the page", lambda: button("[Flash]"), 120))):
        return
    audit("the Flash screen")

    # A drive chosen: its details, the format warning (the stick holds no FAT32), Restore drive.
    combo = find("combo box")
    xdo("windowfocus", "--sync", win)
    click(combo)
    time.sleep(0.5)
    xdo("key", "Escape")
    for _ in range(6):
        if "Mark Stick" in combo.name or "Mark Stick" in text_of(combo):
            break
        xdo("key", "Down")
        time.sleep(0.3)
    check("the stick is chosen", bool(wait_for("the drive's details",
                                               lambda: button("[Restore drive]"))))
    audit("a drive chosen")

    # An image not named as one, in a folder with no sums file: the note, the field for a sum.
    pick(win, IMAGE)
    field = wait_for("the sum's field", lambda: find("entry"))
    audit("an image with no sums file beside it")
    check("the sum's field has a marked placeholder",
          field is not None and "[" in attributes(field).get("placeholder-text", ""))

    if field is not None:
        click(field)
        xdo("type", "--delay", "20", PASTED)
        check("a pasted sum that is none is refused",
              bool(wait_for("the sum's error", lambda: find("paragraph", contains="[A SHA-256"))))
        audit("a pasted sum that is no SHA-256")
        xdo("key", "ctrl+a", "BackSpace")

    # The question before a restore, and its answers.
    click(button("[Restore drive]"))
    q = wait_for("the restore question", lambda: question("[Restore "))
    if check("Restore drive asks first", q is not None):
        audit("the question before a restore")
        xdo("key", "Escape")
        wait_for("no question", lambda: question("[") is None)

    # A burn: the stick reformatted first, its progress, the window's title, the close question.
    set_mode("burn")
    box = find("check box", contains="[Reformat before flashing]")
    if box is not None and not enabled(button("[Flash]")):
        click(box)
    click(button("[Flash]"))
    erase = wait_for("a question before the burn", lambda: question("["), 5)
    if erase is not None:
        audit("the question before the burn")
        click(button_in(erase, next(n.name for n in walk(erase)
                                    if n.getRoleName() == "push button" and "Erase" in n.name)))
    title = wait_for("the title's percentage",
                     lambda: "42" in xdo("getwindowname", win) and xdo("getwindowname", win))
    check(f"the title while a burn runs is marked: {title!r}", bool(title) and "[" in title)
    check("the bar shows the burn's progress",
          bool(wait_for("the progress", lambda: find("progress bar", contains="["))))
    audit("a burn under way")

    subprocess.run([CLOSE_WINDOW, win], check=False)
    closing = wait_for("the close question", lambda: next(
        (n for n in walk(app_node()) if n.getRoleName() in ("alert", "dialog")
         and any(t for t in (text_of(c) for c in walk(n)) if "[" in t)), None))
    if check("closing during the burn asks first", closing is not None):
        audit("the question before closing", closing)
        xdo("key", "Escape")
        wait_for("the close question gone", lambda: not any(
            n.getRoleName() in ("alert", "dialog") for n in walk(app_node())))

    xdo("windowfocus", "--sync", win)
    click(button("[Stop]"))
    stop = wait_for("the stop question", lambda: question("[Stop writing"))
    if check("Stop asks first", stop is not None):
        audit("the question before stopping")
        click(button_in(stop, "[Stop writing]"))
    check("the burn stops", bool(wait_for("the stop", lambda: find("paragraph",
                                                                   contains="[Stopped]"))))
    audit("a stopped burn")

    # A burn the authorisation refuses: the failure and what it means.
    set_mode("refused")
    xdo("windowfocus", "--sync", win)
    click(button("[Flash]"))
    q = wait_for("a question before the burn", lambda: question("["), 5)
    if q is not None:
        click(button_in(q, next(n.name for n in walk(q)
                                if n.getRoleName() == "push button" and "Erase" in n.name)))
    check("the refusal is explained",
          bool(wait_for("the explanation", lambda: find("paragraph", contains="[Not authorised"))))
    audit("a refused burn")

    walk_failures(win)

    # A restore to its end.
    set_mode("restore")
    click(button("[Restore drive]"))
    q = wait_for("the restore question", lambda: question("[Restore "))
    if q is not None:
        click(button_in(q, "[Erase and restore]"))
    check("the drive is restored",
          bool(wait_for("the restore's end", lambda: find("paragraph", contains="[✓ Drive"))))
    check("the eject is told", bool(wait_for("the eject", lambda: find(
        "paragraph", contains="[The drive was ejected"))))
    audit("a restored drive")

    # Save as image…: its check box, the desktop's Save dialog answered with a typed name, the
    # save running (the stand-in holds it) and saved.
    xdo("windowfocus", "--sync", win)
    save = wait_for("Save as image…", lambda: button("[Save as image…]"))
    check("Save as image… has its marked check box",
          find("check box", contains="[Only up to the last partition]") is not None)
    if check("Save as image… is offered", save is not None):
        xdo("mousemove", "0", "0")
        click(save)
        dialog = wait_for("the Save dialog", lambda: xdo("search", "--onlyvisible", "--name",
                                                         r"^\[Save").split(), 30)
        check("the Save dialog is titled in the marked language", bool(dialog))
        if dialog:
            time.sleep(0.5)
            xdo("windowfocus", "--sync", dialog[-1])
            xdo("key", "--window", dialog[-1], "ctrl+a")
            xdo("type", "--window", dialog[-1], "--delay", "20",
                os.path.join(WORK, "marked-save.img"))
            time.sleep(0.3)
            xdo("key", "--window", dialog[-1], "Return")
            xdo("windowfocus", "--sync", win)
            check("the save runs", bool(wait_for("the save's progress", lambda: find(
                "paragraph", contains="[Reading the drive"), 30)))
            audit("a save running")
            open(os.path.join(WORK, "release"), "w").close()
            check("the save ends", bool(wait_for("the saved line", lambda: find(
                "paragraph", contains="[✓ Image saved]"), 30)))
            audit("an image saved")

    # An image that does not match the sum published beside it, and the question on Flash.
    pick(win, SUMMED)
    check("the image's sum does not match",
          bool(wait_for("the mismatch", lambda: any(
              "[✗" in text_of(n) for n in walk(document())), 60)))
    audit("an image that does not match its published sum")
    click(button("[Flash]"))
    q = wait_for("the question about the sum", lambda: question("[Flash an image"))
    if check("Flash asks about the sum first", q is not None):
        audit("the question before flashing an image that does not match")
        xdo("key", "Escape")
        wait_for("no question", lambda: question("[") is None)

    # The About screen.
    click(find("link", contains="[About]"))
    check("About is shown", bool(wait_for("About", lambda: find("link", contains="[Back]"))))
    audit("the About screen")
    click(find("link", contains="[Back]"))
    check("back on the Flash screen", bool(wait_for("Flash", lambda: button("[Flash]"))))

    # Two sticks: the second ticked under "Also write to", the one question naming both, the
    # rows running, one failed and one complete, and the summary with its answers.
    pick(win, IMAGE)
    set_mode("two")
    xdo("windowfocus", "--sync", win)
    check("the first stick is chosen again", choose_drive("Mark Stick"))
    also = wait_for("the second stick's box", lambda: find("check box", contains="Other Stick"))
    if not check("the second stick is offered under Also write to", also is not None):
        return
    click(also)
    box = find("check box", contains="[Reformat before flashing]")
    if box is not None and not enabled(button("[Flash]")):
        click(box)
    audit("a second stick ticked under Also write to")
    xdo("mousemove", "0", "0")
    click(button("[Flash]"))
    # Empty sticks are not asked about; where the back end asks, it is one question for both.
    q = wait_for("the one question", lambda: question("["), 5)
    if q is None:
        log("note: no question before the two-stick burn (both sticks are empty)")
    else:
        named = " ".join(n.name + n.description + text_of(n) for n in walk(q))
        check("the question names both sticks", "Mark Stick" in named and "Other Stick" in named)
        audit("the question before a two-stick burn")
        click(button_in(q, next(n.name for n in walk(q)
                                if n.getRoleName() == "push button" and "Erase" in n.name)))
    check("both rows run", bool(wait_for("the rows", lambda: sum(
        1 for n in walk(document()) if n.getRoleName() == "progress bar") >= 2, 20)))
    audit("two sticks being written")
    open(os.path.join(WORK, "release-two"), "w").close()
    again = wait_for("the summary", lambda: button("[Flash the failed drive again]"), 20)
    check("the summary offers to flash the failed drive again", again is not None)
    audit("one stick failed and one complete")


if __name__ == "__main__":
    main()
