#!/usr/bin/env python3
"""Runs the helper and asks it to stop at a chosen moment, as the application does (a "STOP" line
on its standard input) or with a signal; prints "RC SECONDS": its exit status and the time from
the request to its exit. Shared by tests/helper/stop.sh and bench/stop.

stop_driver.py [options] -- HELPER ARGS...
  --at REGEX        ask once a line of its standard output matches (default: at once)
  --how HOW         line (default), TERM, or INT-group (SIGINT to its process group, as Ctrl-C
                    in a terminal: it is started as the leader of a group of its own)
  --stall FILE      create FILE when the moment comes (a mirrorfs share then stops answering)
                    and wait --settle seconds before asking
  --hold-child      at the moment, SIGSTOP the helper's child (the image-opening one), remove
                    --stall's FILE, and wait --settle seconds before asking
  --settle SECONDS  (default 0.5)
  --out FILE        its standard output, every line
  --limit SECONDS   kill it (status 137) when it has not ended this long after the request
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--at")
    ap.add_argument("--how", default="line", choices=["line", "TERM", "INT-group"])
    ap.add_argument("--stall")
    ap.add_argument("--hold-child", action="store_true")
    ap.add_argument("--settle", type=float, default=0.5)
    ap.add_argument("--out")
    ap.add_argument("--limit", type=float, default=60)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    command = a.command[1:] if a.command[:1] == ["--"] else a.command

    helper = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              start_new_session=a.how == "INT-group")
    asked_at = [None]

    def ask():
        if a.hold_child:
            deadline = time.monotonic() + 10
            while not children(helper.pid) and time.monotonic() < deadline:
                time.sleep(0.01)
            for child in children(helper.pid):
                os.kill(child, signal.SIGSTOP)
            if a.stall:
                os.unlink(a.stall)
            time.sleep(a.settle)
        elif a.stall:
            open(a.stall, "w").close()
            time.sleep(a.settle)
        asked_at[0] = time.monotonic()
        if a.how == "line":
            helper.stdin.write(b"STOP\n")
            helper.stdin.flush()
        elif a.how == "TERM":
            helper.send_signal(signal.SIGTERM)
        else:
            os.killpg(helper.pid, signal.SIGINT)

    lines = []
    pattern = re.compile(a.at) if a.at else None
    pattern_hit = threading.Event()

    def read():
        for raw in helper.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            lines.append(line)
            if pattern and pattern.search(line):
                pattern_hit.set()

    if pattern is None:
        threading.Thread(target=ask, daemon=True).start()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    if pattern:
        while not pattern_hit.is_set() and helper.poll() is None:
            pattern_hit.wait(0.01)
        if pattern_hit.is_set():
            ask()
    # A blocking wait (Popen.wait with a timeout polls, which would blur the figure); a hang is
    # ended by a timer.
    limit = threading.Timer(a.limit, helper.kill)
    limit.start()
    helper.wait()
    ended = time.monotonic()
    limit.cancel()
    reader.join(5)
    if a.out:
        with open(a.out, "w") as f:
            f.write("".join(line + "\n" for line in lines))
    took = ended - asked_at[0] if asked_at[0] is not None else -1
    rc = helper.returncode if helper.returncode >= 0 else 128 - helper.returncode
    print(f"{rc} {took:.3f}")


if __name__ == "__main__":
    sys.exit(main())
