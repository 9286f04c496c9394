#!/usr/bin/env python3
"""check.py SCENARIO RUNDIR: passes when the guest's record of SCENARIO (written by run_vm.py's
boot into RUNDIR) holds no failure and ran to its end, and when the host's view agrees: the
backing files of the sticks and the system disk, the drive list, the pulled stick.
Exits 77 (skip) when the boot was skipped, with its reason."""
import hashlib
import json
import os
import sys

MIB = 1 << 20


def sha256_of(path, start=0, length=None):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(start)
        h.update(f.read() if length is None else f.read(length))
    return h.hexdigest()


class Checks:
    def __init__(self, rundir):
        self.rundir = rundir
        self.failures = []

    def path(self, name):
        return os.path.join(self.rundir, name)

    def expect(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            self.failures.append(what)


def read_record(rundir):
    """The guest's lines, and its data lines as {(scenario, key): value}."""
    with open(os.path.join(rundir, "results.txt")) as f:
        lines = f.read().splitlines()
    data = {}
    for line in lines:
        parts = line.split(" ", 3)
        if parts[0] == "data" and len(parts) >= 3:
            data[(parts[1], parts[2])] = parts[3] if len(parts) > 3 else ""
    return lines, data


def sticks(data):
    """{"a": "sda", "b": "sdb"} from the guest's boot line."""
    fields = dict(f.split("=", 1) for f in data[("boot", "sticks")].split())
    return {"a": fields["a"], "b": fields["b"]}


def capacity(size_bytes):
    return "%.1f GB" % (size_bytes / 1e9)


def check_discovery(c, data):
    names = sticks(data)
    drives = json.loads(data.get(("discovery", "drives"), "null"))
    c.expect(isinstance(drives, list) and len(drives) == 2,
             f"exactly the two sticks are listed (got {drives})")
    drives = drives or []
    by_name = {d.get("blockDevice"): d for d in drives}
    c.expect(sorted(by_name) == sorted(names.values()),
             f"listed {sorted(by_name)}, sticks are {sorted(names.values())}")
    for stick, name in names.items():
        size = os.path.getsize(c.path(f"stick-{stick}.img"))
        want = {
            "blockDevice": name,
            "devicePath": "/dev/" + name,
            "vendor": "46f4",
            "manufacturer": "QEMU",
            "product": "QEMU USB HARDDRIVE",
            "capacity": capacity(size),
            "format": "",
            "sizeBytes": size,
            "contentsKnown": True,
        }
        # What each stick holds depends on its random first bytes: only its shape is checked.
        got = dict(by_name.get(name) or {})
        parts = got.pop("partitions", None)
        c.expect(got == want, f"stick {stick}: {got} == {want}")
        c.expect(isinstance(parts, list), f"stick {stick} lists what it holds: {parts}")
    c.expect([d.get("blockDevice") for d in drives] == sorted(d.get("blockDevice") for d in drives),
             "in kernel-name order")


def check_burn(c, data):
    with open(c.path("sums.json")) as f:
        sums = json.load(f)
    image = c.path("media/a.img")
    size = os.path.getsize(image)
    stick = c.path("stick-a.img")
    c.expect(sha256_of(stick, 0, size) == sha256_of(image),
             "stick A's backing file holds the image byte for byte")
    c.expect(sha256_of(stick, size) == sums["stick-a-past-image"],
             "stick A's bytes past the image are unchanged")
    c.expect(sha256_of(c.path("system.img")) == sums["system"],
             "the system disk's backing file is unchanged")


def check_unplug(c, data):
    with open(c.path("host.log")) as f:
        host = f.read()
    c.expect("device_del stick-b: ok" in host, "the host pulled stick B out mid-write")
    # The helper zeroes the first MiB before the write and writes the image's own first MiB
    # last: a stick left part-way shows no partition table over new data.
    with open(c.path("stick-b.img"), "rb") as f:
        head = f.read(MIB)
    c.expect(head == bytes(MIB) and data.get(("unplug", "head-before")) != hashlib.sha256(head).hexdigest(),
             "stick B's first MiB is zeroed after the interrupted write (its old table is gone)")


def check_stop(c, data):
    with open(c.path("host.log")) as f:
        c.expect("device_add stick-c: ok" in f.read(), "the host plugged stick C in")


def check_eject(c, data):
    # What the stick holds after its disk was deleted and its USB device released: the burn's
    # bytes reached it before the kernel let go.
    image = c.path("media/c.img")
    size = os.path.getsize(image)
    c.expect(sha256_of(c.path("stick-c.img"), 0, size) == sha256_of(image),
             "stick C's backing file holds the image written before the eject")


def check_multi(c, data):
    with open(c.path("host.log")) as f:
        host = f.read()
    c.expect(all(f"device_add stick-{s}: ok" in host for s in "def"),
             "the host plugged sticks D, E and F in")
    c.expect("device_del stick-e: ok" in host, "the host pulled stick E out mid-write")
    image = c.path("media/big.img")
    size = os.path.getsize(image)
    for stick in "df":
        c.expect(sha256_of(c.path(f"stick-{stick}.img"), 0, size) == sha256_of(image),
                 f"stick {stick.upper()}'s backing file holds the image")
    with open(c.path("stick-e.img"), "rb") as f:
        c.expect(f.read(MIB) == bytes(MIB), "stick E's first MiB is zeroed (no table over part of the image)")


HOST_CHECKS = {"discovery": check_discovery, "burn": check_burn, "unplug": check_unplug,
               "stop": check_stop, "eject": check_eject, "multi": check_multi}


def main(scenario, rundir):
    if os.path.exists(os.path.join(rundir, "skipped")):
        with open(os.path.join(rundir, "skipped")) as f:
            print("SKIP: " + f.read().strip())
        return 77
    if not os.path.exists(os.path.join(rundir, "results.txt")):
        print("no record from the guest: the boot (vm.boot) did not run or failed")
        return 1
    lines, data = read_record(rundir)
    c = Checks(rundir)
    for line in lines:
        if line.split(" ", 2)[:2] in (["ok", scenario], ["FAIL", scenario]):
            c.expect(line.startswith("ok "), "guest: " + line.split(" ", 2)[2])
        elif line.startswith(f"data {scenario} "):
            print("     " + line)
    c.expect(f"begin {scenario}" in lines and f"end {scenario}" in lines,
             f"the guest ran scenario {scenario} to its end")
    c.expect(not any(line.startswith("FAIL boot ") for line in lines), "the guest found its disks")
    if ("boot", "sticks") in data and scenario in HOST_CHECKS:
        HOST_CHECKS[scenario](c, data)
    print(f"{scenario}: {len(c.failures)} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
