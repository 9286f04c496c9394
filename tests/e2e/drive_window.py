"""Drives the real Vantelio window as a user would: the mouse and the keyboard through xdotool,
the eyes through the accessibility tree (what a screen reader reads of the page), and a
screenshot at each step.

drive_window.py VANTELIO ARTEFACT_DIR SYNC_DIR IMAGE_DIR SLOW_DIR

SYNC_DIR's parent is the work folder, where the ext4 stick's partition is mounted on "mnt".
SLOW_DIR is IMAGE_DIR as a slow share of the user's (mirrorfs): a burn from there lasts long
enough to be stopped from the page.
"""

import os
import re
import subprocess
import sys
import time

import pyatspi

from a11y import (button_in, choose_drive, click, document, enabled, find, page_texts, pick_image,
                  poll, question, running, text_of, wait_for, walk, xdo)

VANTELIO, ARTEFACTS, SYNC, IMAGES, SLOW = sys.argv[1:6]
MOUNTED = os.path.join(os.path.dirname(SYNC), "mnt")
failures = []


def log(msg):
    print(msg, flush=True)


def check(what, ok):
    log(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, name + ".png")], check=False)


def status_texts():
    """What each polite region (role status) of the page holds now, as a screen reader would
    hear it said: its whole text, children included."""
    doc = document()
    out = []
    for node in walk(doc) if doc else []:
        if node.getRoleName() in ("status bar", "statusbar"):
            words = [text_of(n).replace("\ufffc", "").strip() for n in walk(node)]
            out.append(" ".join(w for w in words if w))
    return out


def focused(node):
    return node is not None and node.getState().contains(pyatspi.STATE_FOCUSED)


def drives_read(name):
    """Has the drives' bytes read here as root (in_namespace.sh) before going on."""
    open(os.path.join(SYNC, name), "w").close()
    wait_for(f"the drives' bytes to be read ({name})",
             lambda: os.path.exists(os.path.join(SYNC, name + ".done")))


def erase_and_go(title):
    """The question before the burn: checks its title and answers "Erase and flash"."""
    q = wait_for("the question before erasing", question, timeout=20)
    check(f"Flash asks first: {title!r}", q is not None and q.name == title)
    if q is None:
        shot("no-question")
    else:
        click(button_in(q, "Erase and flash"))
        check("the question closes on its answer", wait_for("no question", lambda: question() is None))


def main():
    with running(VANTELIO, os.path.join(ARTEFACTS, "vantelio.log")):
        run()
    log(f"driver: {len(failures)} step(s) failed" if failures else "driver: every step passed")
    sys.exit(1 if failures else 0)


def dump():
    doc = document()
    for node in walk(doc) if doc else []:
        log(f"  {node.getRoleName()}: {node.name!r} {text_of(node)!r} "
            f"{[pyatspi.stateToString(s) for s in node.getState().getStates()][:6]}")


DRIVE_LINE = re.compile(r"SanDisk Ext Stick · 0\.3 GB · /dev/loop\d+")


def run():
    win = wait_for("the window", lambda: xdo("search", "--onlyvisible", "--name", "^Vantelio$").split())
    check("the window opened", bool(win))
    if not win:
        return
    xdo("windowfocus", "--sync", win[0])
    check("the page lists both USB drives",
          wait_for("the drives", lambda: {"Fat Stick", "Ext Stick"} <= {
              n.name.split(" (")[0] for n in walk(find("combo box"))}))
    shot("01-start")

    # The chosen drive read whole under the fields, and heard with the drop-down.
    check("chose the ext4 drive to look at", choose_drive("Ext Stick"))
    partition_line = re.compile(r"loop\d+p1 · 'BACKUP' · ext4 · 0\.3 GB · 0\.1 GB used · mounted at "
                                + re.escape(MOUNTED))
    texts = wait_for("the chosen drive's line", lambda: [
        t for t in page_texts() if DRIVE_LINE.fullmatch(t) or partition_line.fullmatch(t)])
    check("the drive line names the drive, its capacity and its path, whole",
          any(DRIVE_LINE.fullmatch(t) for t in texts or []))
    check("the drive line lists the labelled ext4 partition, its use and its mount",
          any(partition_line.fullmatch(t) for t in texts or []))
    combo = find("combo box")
    check("the drop-down's description reads the drive line",
          combo is not None and DRIVE_LINE.search(combo.description) is not None
          and "'BACKUP'" in combo.description)
    log(f"drop-down description: {combo.description if combo else None!r}")
    shot("02-drive-line")

    # The question before Flash erases it, answered "Cancel" with the keyboard and the mouse:
    # nothing is written.
    check("chose the image for the look", pick_image(os.path.join(IMAGES, "distro.iso")))
    box = find("check box", contains="Reformat before flashing")
    if box is not None:
        click(box)
    check("Flash is enabled for the look", wait_for("Flash enabled",
                                                  lambda: enabled(find("push button", "Flash"))))
    click(find("push button", "Flash"))
    q = wait_for("the question before erasing", question, timeout=20)
    check("Flash asks before erasing the ext4 drive", q is not None)
    if q is not None:
        log(f"question: role {q.getRoleName()!r}, name {q.name!r}, description {q.description!r}")
        check("the question names the drive and its size", q.name == "Erase SanDisk Ext Stick (0.3 GB)?")
        check("the question says what will be lost",
              q.description.startswith("It holds 'BACKUP' (ext4, 0.1 GB used)."))
        check("the question warns that it is mounted",
              f"'BACKUP' is mounted now, at {MOUNTED}." in q.description)
        check("the question warns of the Linux system on it",
              "'BACKUP' holds a Linux system: Vantelio Test Linux 1." in q.description)
        cancel, erase = button_in(q, "Cancel"), button_in(q, "Erase and flash")
        check("the question's two answers are buttons", cancel is not None and erase is not None)
        check("Cancel has the focus first", wait_for("Cancel focused", lambda: focused(cancel), 5))
        shot("03-question")
        xdo("key", "Tab")
        check("Tab goes to Erase and flash", wait_for("Erase focused", lambda: focused(erase), 5))
        xdo("key", "Tab")
        check("Tab comes back round to Cancel", wait_for("Cancel focused", lambda: focused(cancel), 5))
        xdo("key", "Escape")
        check("Escape closes the question", wait_for("no question", lambda: question() is None, 10))
        check("the focus is back on Flash",
              wait_for("Flash focused", lambda: focused(find("push button", "Flash")), 10))
        xdo("key", "Return")
        q = wait_for("the question asked again from the keyboard", question, timeout=20)
        check("Return on Flash asks again", q is not None)
        shot("04-question-from-keyboard")
        if q is not None:
            click(button_in(q, "Cancel"))
            check("Cancel closes the question",
                  wait_for("no question", lambda: question() is None, 10))
    check("nothing is burning after Cancel",
          "Burning..." not in page_texts() and find("progress bar") is None)
    drives_read("after-cancel")

    # A burn the helper refuses: the image is larger than the drive.
    click(find("push button", "Clear"))
    check("chose the FAT32 drive", choose_drive("Fat Stick"))
    check("chose the oversized image", pick_image(os.path.join(IMAGES, "too-big.iso")))
    flash = find("push button", "Flash")
    check("Flash is enabled on a FAT32 drive with an .iso", flash is not None and enabled(flash))
    click(flash)
    erase_and_go("Erase SanDisk Fat Stick (0.1 GB)?")
    err = wait_for("the refusal's error text",
                   lambda: [t for t in page_texts() if t.startswith("exit status")], timeout=60)
    check("the refused burn shows the helper's failure", bool(err))
    reason = wait_for("the helper's reason under the error",
                      lambda: [t for t in page_texts()
                               if "is larger than the drive" in t and "nothing was written" in t])
    check("the refused burn explains itself in the helper's words", bool(reason))
    check("no success line after a refused burn", "✓ Burn complete" not in page_texts())
    shot("05-refused")
    drives_read("refused")

    # The FAT32 drive, flashed with an xz-compressed image once the question is answered.
    click(find("push button", "Clear"))
    check("chose the FAT32 drive again", choose_drive("Fat Stick"))
    check("chose the .img.xz image", pick_image(os.path.join(IMAGES, "distro.img.xz")))
    check("Flash is enabled for an .img.xz",
          wait_for("Flash enabled", lambda: enabled(find("push button", "Flash"))))
    click(find("push button", "Flash"))
    erase_and_go("Erase SanDisk Fat Stick (0.1 GB)?")

    # The caption names the phase. The read-back of a small image on a loop device is short,
    # so its screenshot is taken when the poll catches it; the page tests cover it for certain.
    def phase_or_done():
        texts = page_texts()
        if any(t.startswith("Verifying...") for t in texts):
            return "verify"
        return "done" if "✓ Burn complete" in texts else None

    if poll(phase_or_done, 180) == "verify":
        log("caught the verify phase")
        shot("06-fat32-verifying")
    check("the FAT32 burn of the .img.xz completes",
          wait_for("✓ Burn complete", lambda: "✓ Burn complete" in page_texts(), timeout=180))
    # Eject when done is on by default; a loop device has no SCSI device to detach.
    check("the page says the loop device could not be ejected",
          wait_for("the eject's sentence", loop_not_ejected))
    shot("06-fat32-complete")

    # The ext4 drive needs the reformat box first.
    click(find("push button", "Clear"))
    check("chose the ext4 drive", choose_drive("Ext Stick"))
    check("the page warns about ext4",
          wait_for("the warning", lambda: any("Format incompatible (ext4)" in t for t in page_texts())))
    check("chose the image for the ext4 drive", pick_image(os.path.join(IMAGES, "distro.iso")))
    flash = find("push button", "Flash")
    check("Flash stays disabled until the box is ticked", flash is not None and not enabled(flash))
    box = find("check box", contains="Reformat before flashing")
    check("the reformat box is there", box is not None)
    if box is not None:
        click(box)
    check("Flash is enabled once the box is ticked",
          wait_for("Flash enabled", lambda: enabled(find("push button", "Flash"))))
    shot("07-ext4-ready")
    click(find("push button", "Flash"))
    erase_and_go("Erase SanDisk Ext Stick (0.3 GB)?")
    check("the ext4 burn with reformat completes",
          wait_for("✓ Burn complete", lambda: "✓ Burn complete" in page_texts(), timeout=180))
    # The helper unmounted the partition to write the drive: the line is read again.
    check("the drive line no longer shows the partition mounted after the burn",
          wait_for("the drive line read again", lambda: any(
              DRIVE_LINE.fullmatch(t) for t in page_texts()) and not any(
              "mounted at" in t for t in page_texts()), timeout=30))
    shot("08-ext4-complete")
    drives_read("burnt")

    stop_and_restore()


def loop_not_ejected():
    """Whether the page says the drive could not be ejected, as a loop device cannot be."""
    return any(t.startswith("Done. The drive could not be ejected:") and "no SCSI device" in t
               for t in page_texts())


def percent_shown():
    """The progress bar's value as a screen reader hears it, or -1 without a bar."""
    bar = find("progress bar")
    return -1 if bar is None else bar.queryValue().currentValue


def helper_running():
    """Whether the helper the window started through pkexec still runs: the installed one, as
    other tests on this machine may run a build's own helper at the same time."""
    return subprocess.run(["pgrep", "-f", "^/usr/local/bin/vantelio-helper "],
                          capture_output=True).returncode == 0


def stop_and_restore():
    """Stop a burn mid-write from the page, then give the stick back with Restore drive."""
    click(find("push button", "Clear"))
    check("chose the FAT32 drive for the stopped burn", choose_drive("Fat Stick"))
    check("chose the image on the slow share", pick_image(os.path.join(SLOW, "slow.iso")))
    # It holds the last image now, no FAT32: the box lets Flash reformat it first.
    box = find("check box", contains="Reformat before flashing")
    if box is not None:
        click(box)
    check("Flash is enabled",
          wait_for("Flash enabled", lambda: enabled(find("push button", "Flash"))))
    # The stick holds the decoded .img.xz now: no partition, no file system, nothing to lose,
    # so Flash starts at once without the question.
    click(find("push button", "Flash"))
    asked = poll(lambda: question() or find("push button", "Stop"), 20)
    check("an empty drive is flashed without the question",
          asked is not None and asked.getRoleName() == "push button")
    if asked is not None and asked.getRoleName() != "push button":
        # The drive list still shows what the stick held before (lsblk reads udev's database,
        # which may not have caught up with the write yet): answer, and go on to the stop.
        log(f"asked anyway: {asked.name!r}, {asked.description!r}")
        click(button_in(asked, "Erase and flash"))
    stop = wait_for("Stop", lambda: find("push button", "Stop"), timeout=20)
    check("Stop stands where Clear stood", stop is not None and find("push button", "Clear") is None)
    check("the burn from the slow share is writing",
          wait_for("progress past 5 %", lambda: 5 <= percent_shown() < 100, timeout=120))
    # The share answers no more reads until the stop: the burn is still writing when Stop is
    # pressed, however long the steps before it take on a busy machine.
    hold = os.path.join(SYNC, "slow.hold")
    open(hold, "w").close()
    # The bar as a screen reader hears it: its name, its figure, and the caption describing it;
    # the job's polite region says the phase.
    bar = find("progress bar")
    value = bar.queryValue() if bar is not None else None
    log(f"progress bar: name {bar.name if bar else None!r}, value "
        f"{value.currentValue if value else None}, description {bar.description if bar else None!r}, "
        f"value text {getattr(value, 'text', None)!r}")
    check("the progress bar is named Write progress", bar is not None and bar.name == "Write progress")
    check("the progress bar's value is the percent written",
          value is not None and 0 < value.currentValue < 100 and value.maximumValue == 100)
    check("the progress bar is described by its caption",
          bar is not None and bar.description.startswith("Writing..."))
    said = wait_for("the job's region saying the phase",
                    lambda: [t for t in status_texts() if t.startswith("Writing")], timeout=20)
    log(f"polite regions: {status_texts()!r}")
    check("the job's polite region says the burn is writing", bool(said))
    click(stop)
    q = wait_for("the question before stopping", lambda: question("Stop "), timeout=20)
    check("Stop asks once, naming the drive",
          q is not None and q.name == "Stop writing to SanDisk Fat Stick?")
    check("the question says what the drive will hold", q is not None and (
        "The drive will hold no usable data until it is flashed or restored again."
        in q.description))
    shot("09-stop-question")
    if q is not None:
        click(button_in(q, "Stop writing"))
    stopped = wait_for("Stopped", lambda: "Stopped" in page_texts(), timeout=30)
    os.remove(hold)  # the stopped helper's reader, left waiting on the share, ends too
    if not stopped:
        dump()
    check("the page shows Stopped", stopped)
    check("the helper's sentence says what the drive holds", bool(wait_for(
        "the reason", lambda: [t for t in page_texts()
                               if t.startswith("stopped on request while ")
                               and "holds no usable data" in t])))
    check("no Failed for a stopped burn", "Failed" not in page_texts())
    check("the stop's sentence is in a polite region", bool(wait_for(
        "the stop in a status region",
        lambda: [t for t in status_texts() if t.startswith("stopped on request while ")])))
    check("the helper is gone", bool(wait_for("the helper's exit",
                                              lambda: not helper_running(), timeout=10)))
    time.sleep(0.5)  # the bar's width settles (a 0.3 s transition)
    shot("10-stopped")

    click(find("push button", "Restore drive"))
    q = wait_for("the question before restoring", lambda: question("Restore "), timeout=20)
    check("Restore asks once, naming the drive and its size",
          q is not None and q.name == "Restore SanDisk Fat Stick (0.1 GB)?")
    shot("11-restore-question")
    if q is not None:
        click(button_in(q, "Erase and restore"))
    check("the restore completes", bool(wait_for(
        "✓ Drive restored", lambda: "✓ Drive restored: one empty FAT32 partition" in page_texts(),
        timeout=120)))
    ended = wait_for("the restore's end in a status region", lambda: [
        t for t in status_texts() if t.startswith("✓ Drive restored: one empty FAT32 partition")])
    log(f"polite regions at the end: {status_texts()!r}")
    check("the status region says the restore's end and what became of the drive",
          bool(ended) and "could not be ejected" in ended[0])
    time.sleep(0.5)
    shot("12-restored")

    # A Windows installer on the ext4 drive: the notice under the image, no format question (it
    # gets a FAT32 partition of its own), the question before erasing, and a write whose phases
    # are the copy's.
    windows = os.path.join(IMAGES, "windows.iso")
    if not os.path.exists(windows):
        log("no Windows-like image: that step is left out")
        return
    click(find("push button", "Clear"))
    check("chose the third drive", choose_drive("Win Stick"))
    check("chose the Windows installer", pick_image(windows))
    notice = ("Windows installer — its files will be copied onto a new FAT32 partition; "
              "the stick starts on UEFI PCs.")
    check("the page says it is a Windows installer and how it will be written",
          wait_for("the Windows notice", lambda: notice in page_texts()))
    check("no format question for a Windows installer",
          not any("Format incompatible" in t for t in page_texts()))
    check("Flash is enabled for the Windows installer",
          wait_for("Flash enabled", lambda: enabled(find("push button", "Flash"))))
    shot("13-windows-ready")
    click(find("push button", "Flash"))
    erase_and_go("Erase SanDisk Win Stick (0.1 GB)?")

    def copying_or_done():
        texts = page_texts()
        if any(t.startswith("Copying files...") or t.startswith("Verifying...") for t in texts):
            return "copy"
        return "done" if "✓ Burn complete" in texts else None

    if poll(copying_or_done, 180) == "copy":
        shot("14-windows-copying")
    check("the Windows write completes",
          wait_for("✓ Burn complete", lambda: "✓ Burn complete" in page_texts(), timeout=180))
    # Eject when done applies to a Windows write as well.
    check("the page says the Windows stick could not be ejected either",
          wait_for("the eject's sentence", loop_not_ejected))
    time.sleep(1)  # the progress bar's width is animated: let it reach the end first
    shot("15-windows-complete")


if __name__ == "__main__":
    main()
