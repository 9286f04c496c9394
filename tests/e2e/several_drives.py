"""Drives the real Vantelio window through a job of two drives: the first in the drop-down, the
second ticked under "Also write to", one question naming both, both rows to "Complete", with a
screenshot at each step.

several_drives.py VANTELIO ARTEFACT_DIR IMAGE
"""

import os
import subprocess
import sys

import pyatspi

from a11y import (button_in, choose_drive, click, document, enabled, find, page_texts, pick_image, poll,
                  question, running, text_of, wait_for, walk, xdo)

VANTELIO, ARTEFACTS, IMAGE = sys.argv[1:4]
failures = []


def check(what, ok):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, name + ".png")], check=False)


def rows():
    """Each drive's row of the job, as {its name: the texts it holds}."""
    doc = document()
    listed = next((n for n in walk(doc) if n.name == "Drives in this job"), None) if doc else None
    if listed is None:
        return {}
    out = {}
    for node in walk(listed):
        if node is not listed and node.getRoleName() in ("list item", "listitem"):
            out[node.name] = [t for t in (text_of(n).replace("\ufffc", "").strip() for n in walk(node)) if t]
    return out


def scroll_to_rows(win):
    """Scrolls the page down to the drives' rows (below the fold of the 1024 × 768 window), as a
    user would with the wheel."""
    xdo("mousemove", "--window", win, "500", "400")
    for _ in range(10):
        xdo("click", "5")


def run():
    win = wait_for("the window", lambda: xdo("search", "--onlyvisible", "--name", "^Vantelio$").split())
    check("the window opened", bool(win))
    if not win:
        return
    xdo("windowfocus", "--sync", win[0])
    check("chose the left stick in the drop-down", choose_drive("Left Stick"))
    box = wait_for("the right stick's box", lambda: find("check box", contains="Right Stick"))
    check("the right stick is offered under Also write to, not ticked",
          box is not None and not box.getState().contains(pyatspi.STATE_CHECKED))
    if box is not None:
        click(box)
    check("chose the image", pick_image(IMAGE))
    check("the drive line shows both sticks",
          wait_for("both drive lines", lambda: all(
              any(t.startswith(f"SanDisk {name} · ") for t in page_texts())
              for name in ("Left Stick", "Right Stick")), 20))
    shot("01-both-chosen")
    check("Flash is enabled", wait_for("Flash enabled", lambda: enabled(find("push button", "Flash"))))
    click(find("push button", "Flash"))

    q = wait_for("the one question", question, timeout=20)
    check("one question for both drives", q is not None and q.name == "Erase 2 drives?")
    if q is None:
        shot("no-question")
        return
    print(f"question: {q.name!r}, description {q.description!r}", flush=True)
    check("the question names each drive with its size",
          "SanDisk Left Stick (0.1 GB)" in q.description
          and "SanDisk Right Stick (0.1 GB)" in q.description)
    shot("02-question")
    click(button_in(q, "Erase and flash"))
    check("the question closes on its answer", wait_for("no question", lambda: question() is None))
    # No second question: one authorisation and one question for the whole job.
    check("no second question", poll(lambda: question() is not None, 3) is None)

    # The rows while the drives are written, if the poll catches them (a small image on loop
    # devices is written in moments; the page tests cover each state for certain).
    if poll(lambda: any(any(t.startswith(("Writing", "Verifying")) for t in texts)
                        for texts in rows().values())
            and not all("Complete" in texts for texts in rows().values()), 20):
        scroll_to_rows(win[0])
        shot("03-rows-running")
    done = wait_for("both rows to read Complete", lambda: len(rows()) == 2 and all(
        "Complete" in texts for texts in rows().values()), timeout=240)
    print(f"rows: {rows()}", flush=True)
    if not done:
        doc = document()
        listed = next((n for n in walk(doc) if n.name == "Drives in this job"), None) if doc else None
        for node in walk(listed) if listed else []:
            print(f"  {node.getRoleName()}: {node.name!r}", flush=True)
    check("both rows read Complete", bool(done))
    check("each row is named by its drive",
          sorted(n.split(" (")[0] for n in rows()) == ["SanDisk Left Stick", "SanDisk Right Stick"])
    check("the job reads ✓ Burn complete", "✓ Burn complete" in page_texts())
    scroll_to_rows(win[0])
    shot("04-both-complete")


def main():
    with running(VANTELIO, os.path.join(ARTEFACTS, "vantelio.log")):
        run()
    print(f"driver: {len(failures)} step(s) failed" if failures else "driver: every step passed",
          flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
