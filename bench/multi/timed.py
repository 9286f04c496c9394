#!/usr/bin/env python3
"""Runs a command (the helper), notes when each line of its standard output arrives, and the
peak memory (VmHWM) of it and of its children while it runs. Prints one JSON object:
{"rc": N, "seconds": S, "lines": {"LINE": seconds since the start, first time seen}, "hwm_kib":
helper's, "child_hwm_kib": its children's largest}.

timed.py -- COMMAND...
"""
import json
import subprocess
import sys
import threading
import time


def hwm(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def main():
    command = sys.argv[2:] if sys.argv[1:2] == ["--"] else sys.argv[1:]
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    seen = {}
    peak = {"own": 0, "child": 0}

    def read():
        for raw in proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            seen.setdefault(line, time.monotonic() - start)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    while proc.poll() is None:
        peak["own"] = max(peak["own"], hwm(proc.pid))
        for kid in children(proc.pid):
            peak["child"] = max(peak["child"], hwm(kid))
        time.sleep(0.05)
    ended = time.monotonic() - start
    reader.join(5)
    print(json.dumps({"rc": proc.returncode, "seconds": ended, "lines": seen,
                      "hwm_kib": peak["own"], "child_hwm_kib": peak["child"]}))


if __name__ == "__main__":
    main()
