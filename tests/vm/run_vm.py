#!/usr/bin/env python3
"""run_vm.py RUNDIR HELPER LIST_DRIVES: boots the test guest once and leaves in RUNDIR what the
scenario checks (check.py) read: the guest's record (results.txt), its console (console.log),
the host's own log (host.log), the sticks' backing files and the sums of what must not change.

The guest is a stock Debian kernel (unpacked by scripts/setup, never installed) with an
initramfs of busybox, the needed modules, the real helper, lsblk, blkid, mkfs.fat and the app's
drive listing. It gets two USB sticks on an emulated xHCI controller (B with removable=on) and
three virtio disks: the system disk, the media (an ISO 9660 holding the images) and the result
disk. When the guest asks on its console, the host pulls stick B out through QMP (device_del),
and plugs a third stick, C, in (device_add): the scenarios that stop a write and eject a stick
use it, so the other sticks' records stay as their own scenarios left them. Sticks D, E and F
are plugged in last for a burn to all three, and E is pulled out during it.

Exits 0 when the guest ran to its end, 77 (skip) when QEMU, the kernel or a tool is missing
(the reason is also written to RUNDIR/skipped for the checks), 1 otherwise.
"""
import glob
import hashlib
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time

import initramfs

HERE = os.path.dirname(os.path.abspath(__file__))
KERNEL_CACHE = os.environ.get("VANTELIO_VM_KERNEL_CACHE", "/var/cache/vantelio-tests/kernel")
VM_DEADLINE_S = 240  # the whole boot, every scenario and the power-off

MIB = 1 << 20
# Sizes chosen so the two sticks show different capacities (0.2 GB and 0.1 GB) and the big
# image takes several seconds to write, long enough to pull the stick out half-way.
STICK_A_BYTES = 200 * MIB
STICK_B_BYTES = 64 * MIB
SYSTEM_BYTES = 16 * MIB
RESULTS_BYTES = 1 * MIB
# What the guest burns, as (size, random bytes at the start). a.img ends part-way into a 4 KiB
# block, so the helper must merge the last block with what the stick held.
IMAGES = {"a.img": (8 * MIB + 1536, None), "b.img": (8 * MIB, None), "big.img": (40 * MIB, MIB),
          "c.img": (6 * MIB + 512, None)}
# The disks' backing files: (size, random bytes at the start). Random bytes make "unchanged" mean
# something where the scenarios write; the rest is a hole.
DISKS = {"stick-a": (STICK_A_BYTES, 16 * MIB), "stick-b": (STICK_B_BYTES, 16 * MIB),
         "stick-c": (STICK_B_BYTES, 16 * MIB), "system": (SYSTEM_BYTES, None)}
# Three more sticks, plugged in for the several-drive burn (one is pulled out mid-write).
MULTI_STICKS = ("stick-d", "stick-e", "stick-f")
DISKS.update({name: (STICK_B_BYTES, 16 * MIB) for name in MULTI_STICKS})


def log(rundir, text):
    with open(os.path.join(rundir, "host.log"), "a") as f:
        f.write(text + "\n")
    print(text, flush=True)


def skip(rundir, reason):
    with open(os.path.join(rundir, "skipped"), "w") as f:
        f.write(reason + "\n")
    print("SKIP: " + reason, flush=True)
    sys.exit(77)


def random_file(path, size, random_bytes=None):
    """A file of `size` bytes whose first `random_bytes` (all by default) are random; the rest is
    a hole that reads as zeros."""
    random_bytes = size if random_bytes is None else random_bytes
    with open(path, "wb") as f:
        f.write(os.urandom(random_bytes))
        f.truncate(size)


def sha256_of(path, start=0, length=None):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(start)
        left = length
        while left is None or left > 0:
            block = f.read(MIB if left is None else min(MIB, left))
            if not block:
                break
            h.update(block)
            if left is not None:
                left -= len(block)
    return h.hexdigest()


def find_kernel():
    """The newest fully unpacked kernel in the cache: (vmlinuz, unpacked folder) or None."""
    for folder in sorted(glob.glob(os.path.join(KERNEL_CACHE, "linux-image-*")), reverse=True):
        images = glob.glob(os.path.join(folder, "boot", "vmlinuz-*"))
        if os.path.exists(os.path.join(folder, "complete")) and images:
            return images[0], folder
    return None


def prerequisites(rundir):
    for tool in ("qemu-system-x86_64", "xorriso", "cpio", "ldd"):
        if not shutil.which(tool):
            skip(rundir, f"{tool} is not installed (scripts/setup --test installs it)")
    for path in ("/bin/busybox", "/usr/bin/lsblk", "/sbin/blkid", "/sbin/mkfs.fat"):
        if not os.path.exists(path):
            skip(rundir, f"{path} is missing (scripts/setup --test installs it)")
    if subprocess.run(["ldd", "/bin/busybox"], capture_output=True).returncode == 0:
        skip(rundir, "/bin/busybox is not the static build (package busybox-static)")
    kernel = find_kernel()
    if not kernel:
        skip(rundir, f"no kernel unpacked in {KERNEL_CACHE} (scripts/setup --test fetches it)")
    return kernel


def make_media(rundir):
    """The images the guest burns, on an ISO 9660 disk of their own; returns their folder."""
    media = os.path.join(rundir, "media")
    os.makedirs(media)
    for name, (size, random_bytes) in IMAGES.items():
        random_file(os.path.join(media, name), size, random_bytes)
    # No boot signature: the raw image must never look like a partition table to the kernel.
    with open(os.path.join(media, "a.img"), "r+b") as f:
        f.seek(510)
        f.write(b"\0\0")
    # A hybrid ISO: an MBR whose first partition holds a second copy of the ISO 9660 tree and
    # whose second is an appended FAT file system.
    tree = os.path.join(rundir, "hybrid-tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "hello.txt"), "w") as f:
        f.write("vantelio hybrid test\n")
    fat = os.path.join(rundir, "hybrid-fat.img")
    subprocess.run(["/sbin/mkfs.fat", "-C", "-n", "EFIPART", fat, "1024"], check=True,
                   stdout=subprocess.DEVNULL)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", os.path.join(media, "hybrid.iso"),
                    "-V", "VTHYBRID", "-partition_offset", "16",
                    "-append_partition", "2", "0x0c", fat, tree], **quiet)
    subprocess.run(["xorriso", "-as", "mkisofs", "-R", "-o", os.path.join(rundir, "media.iso"),
                    "-V", "MEDIA", media], **quiet)
    return media


class Qmp:
    """A QMP connection: just enough to pull a device out."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        json.loads(self.file.readline())  # greeting
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply or "error" in reply:
                return reply


def run(rundir, helper, list_drives):
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    vmlinuz, kernel_dir = prerequisites(rundir)
    started = time.monotonic()

    media = make_media(rundir)
    for name, (size, random_bytes) in DISKS.items():
        random_file(os.path.join(rundir, name + ".img"), size, random_bytes)
    with open(os.path.join(rundir, "results.img"), "wb") as f:
        f.truncate(RESULTS_BYTES)
    a_image = os.path.getsize(os.path.join(media, "a.img"))
    sums = {
        "system": sha256_of(os.path.join(rundir, "system.img")),
        "stick-a-past-image": sha256_of(os.path.join(rundir, "stick-a.img"), a_image),
    }
    with open(os.path.join(rundir, "sums.json"), "w") as f:
        json.dump(sums, f)

    initrd = os.path.join(rundir, "initrd.cpio")
    initramfs.build(initrd, kernel_dir, os.path.join(HERE, "guest"),
                    {"vantelio-helper": helper, "vm_list_drives": list_drives})
    log(rundir, f"prepared in {time.monotonic() - started:.1f}s; kernel {vmlinuz}")

    def disk(id_, extra=""):
        return ["-drive", f"if=none,id={id_},format=raw,file={rundir}/{id_}.img{extra}"]

    qmp_path = os.path.join(rundir, "qmp.sock")
    cmd = [
        "qemu-system-x86_64", "-M", "q35", "-m", "512", "-smp", "1", "-display", "none",
        "-nic", "none", "-no-reboot", "-serial", "stdio", "-monitor", "none",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-kernel", vmlinuz, "-initrd", initrd,
        "-append", "console=ttyS0 quiet loglevel=3 panic=-1",
        *disk("system"), "-device", "virtio-blk-pci,drive=system,serial=system",
        "-drive", f"if=none,id=media,format=raw,readonly=on,file={rundir}/media.iso",
        "-device", "virtio-blk-pci,drive=media,serial=media",
        *disk("results"), "-device", "virtio-blk-pci,drive=results,serial=results",
        "-device", "qemu-xhci,id=xhci",
        *disk("stick-a"), "-device",
        "usb-storage,bus=xhci.0,drive=stick-a,id=stick-a,serial=VANTELIO-A",
        *disk("stick-b"), "-device",
        "usb-storage,bus=xhci.0,drive=stick-b,id=stick-b,serial=VANTELIO-B,removable=on",
        *disk("stick-c"),  # plugged in when the guest asks, as are the next three
        *[arg for name in MULTI_STICKS for arg in disk(name)],
    ]
    booted = time.monotonic()
    vm = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    lines = queue.Queue()

    def pump():
        for raw in vm.stdout:
            lines.put(raw.decode(errors="replace").rstrip("\r\n"))
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    deadline = booted + VM_DEADLINE_S
    qmp = None
    done = False
    with open(os.path.join(rundir, "console.log"), "w") as console:
        while True:
            try:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = ""
            if line is None:
                break
            if time.monotonic() > deadline:
                log(rundir, f"the guest did not finish within {VM_DEADLINE_S}s; stopped")
                vm.kill()
                break
            if not line:
                continue
            console.write(line + "\n")
            console.flush()
            if "@@VM " not in line:
                continue
            message = line.split("@@VM ", 1)[1]
            log(rundir, f"{time.monotonic() - booted:6.1f}s guest: {message}")
            if message == "done":
                done = True
            elif message.startswith("unplug "):
                device = message.split()[1]
                if qmp is None:
                    qmp = Qmp(qmp_path, deadline)
                reply = qmp.command("device_del", id=device)
                log(rundir, f"device_del {device}: " +
                    ("ok" if "return" in reply else json.dumps(reply.get("error"))))
            elif message.startswith("plug "):
                device = message.split()[1]
                if qmp is None:
                    qmp = Qmp(qmp_path, deadline)
                reply = qmp.command("device_add", driver="usb-storage", bus="xhci.0",
                                    drive=device, id=device,
                                    serial="VANTELIO-" + device.split("-")[-1].upper())
                log(rundir, f"device_add {device}: " +
                    ("ok" if "return" in reply else json.dumps(reply.get("error"))))
    status = vm.wait()
    log(rundir, f"qemu exited with {status} after {time.monotonic() - booted:.1f}s "
                f"(whole run {time.monotonic() - started:.1f}s)")

    with open(os.path.join(rundir, "results.img"), "rb") as f:
        record = f.read().split(b"\0", 1)[0].decode(errors="replace")
    with open(os.path.join(rundir, "results.txt"), "w") as f:
        f.write(record)
    if not done:
        print("the guest did not reach its end; last console lines:")
        with open(os.path.join(rundir, "console.log")) as f:
            print("".join(f.readlines()[-40:]))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(run(*(os.path.abspath(a) for a in sys.argv[1:])))
