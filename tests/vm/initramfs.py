"""The test guest's initramfs (uncompressed cpio): busybox (static), the kernel modules that USB
sticks, SCSI disks, virtio disks, FAT and ISO 9660 need, in loading order, the guest's files
(its `init` becomes /init), the programs under test in /usr/local/bin (under the names given), and the real lsblk, blkid
and mkfs.fat with every library they and the programs need.

Nothing that re-reads partition tables by itself (partprobe, partx, blockdev) is included: the
tests rely on the programs under test doing that."""
import glob
import os
import re
import shutil
import subprocess
import tempfile

# Loaded with their dependencies. The crc generics are soft dependencies, asked for through the
# crypto API (which would need modprobe), so they are named here, before the modules using them.
MODULES = ["crct10dif_generic", "crc64_rocksoft_generic", "xhci_pci", "usb_storage", "sd_mod",
           "virtio_pci", "virtio_blk", "vfat", "nls_cp437", "nls_ascii", "nls_utf8",
           "nls_iso8859_1", "isofs"]
REAL_TOOLS = {"/usr/bin/lsblk": "usr/bin/lsblk", "/sbin/blkid": "sbin/blkid",
              "/sbin/mkfs.fat": "sbin/mkfs.fat"}
NOT_FROM_BUSYBOX = ["partprobe", "blockdev", "blkid", "lsblk", "mkdosfs", "mkfs.vfat"]
GCONV = "/usr/lib/x86_64-linux-gnu/gconv"


def module_depends(ko):
    """The module names in a .ko's "depends=" (its .modinfo section; there is no depmod)."""
    with open(ko, "rb") as f:
        found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
    return [d for d in found.group(1).decode().split(",") if d] if found else []


def module_order(kernel_dir):
    """[(name, path)] of MODULES and everything they depend on, dependencies first."""
    paths = {}
    for ko in glob.glob(os.path.join(kernel_dir, "lib/modules/*/kernel/**/*.ko"), recursive=True):
        paths[os.path.basename(ko)[:-3].replace("-", "_")] = ko
    order, seen = [], set()

    def add(name):
        name = name.replace("-", "_")
        if name in seen:
            return
        if name not in paths:
            raise SystemExit(f"initramfs: no module {name} in {kernel_dir}")
        seen.add(name)
        for dep in module_depends(paths[name]):
            add(dep)
        order.append((name, paths[name]))

    for name in MODULES:
        add(name)
    return order


def libraries(binaries):
    """Absolute paths of every shared library (and the loader) the binaries need."""
    found = set()
    for binary in binaries:
        out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
        found.update(re.findall(r"(/\S+)", out))
    return sorted(found)


def build(out, kernel_dir, guest_dir, programs):
    with tempfile.TemporaryDirectory() as root:
        for d in ("bin", "sbin", "usr/bin", "usr/sbin", "usr/local/bin", "lib/modules", "proc",
                  "sys", "dev", "mnt", "run", "tmp", "etc"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        placed = []
        for source, target in REAL_TOOLS.items():
            placed.append(shutil.copy(source, os.path.join(root, target)))
        for name, program in programs.items():
            placed.append(shutil.copy(program, os.path.join(root, "usr/local/bin", name)))
        shutil.copy("/bin/busybox", os.path.join(root, "bin/busybox"))
        applets = subprocess.run(["/bin/busybox", "--list"], capture_output=True, text=True,
                                 check=True).stdout.split()
        for applet in applets:
            if applet not in NOT_FROM_BUSYBOX and applet != "busybox":
                os.symlink("busybox", os.path.join(root, "bin", applet))
        for lib in libraries(placed):
            target = root + lib
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(lib, target)
        # mkfs.fat converts its label through iconv's code page 850, as on the host.
        if os.path.exists(os.path.join(GCONV, "IBM850.so")):
            os.makedirs(root + GCONV)
            for name in ("IBM850.so", "gconv-modules", "gconv-modules.cache"):
                if os.path.exists(os.path.join(GCONV, name)):
                    shutil.copy(os.path.join(GCONV, name), root + GCONV)
            if os.path.isdir(os.path.join(GCONV, "gconv-modules.d")):
                shutil.copytree(os.path.join(GCONV, "gconv-modules.d"),
                                root + GCONV + "/gconv-modules.d")
        with open(os.path.join(root, "etc/passwd"), "w") as f:
            f.write("root:x:0:0:root:/root:/bin/sh\n")
        with open(os.path.join(root, "etc/group"), "w") as f:
            f.write("root:x:0:\n")

        order = module_order(kernel_dir)
        for name, ko in order:
            shutil.copy(ko, os.path.join(root, "lib/modules", name + ".ko"))
        with open(os.path.join(root, "lib/modules/order"), "w") as f:
            f.write("".join(name + "\n" for name, _ in order))

        shutil.copytree(guest_dir, root, dirs_exist_ok=True)
        os.chmod(os.path.join(root, "init"), 0o755)
        names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
        with open(out, "wb") as f:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=root,
                           input=names, stdout=f, check=True)
