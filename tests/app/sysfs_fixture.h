// Small sysfs trees laid out the way the kernel lays them out (checked against a Debian 6.1 kernel
// driving QEMU's USB sticks on xHCI): /class/block entries are absolute symbolic links into
// /devices, a USB disk's block directory hangs below its USB device, and a partition's directory
// is nested inside its disk's.
#pragma once

#include <cctype>
#include <string>

#include "support.h"

namespace apptest {

struct UsbIdentity {
    std::string vendor = "0781";
    std::string manufacturer = "SanDisk";  ///< "" = no attribute at all
    std::string product = "Cruzer Blade";
};

class SysfsTree {
  public:
    /// The tree's "class/block" directory (what "/sys/class/block" is to the kernel).
    std::string classDir() const { return root_ / "class/block"; }
    std::string devices(const std::string& relative) const { return root_ / "devices/" + relative; }

    /// A block device at devices/<relative>, linked from class/block/<name>; returns its directory.
    /// `removable` is the medium's flag (SCSI's RMB bit for USB disks): "1" on most sticks and
    /// card readers, "0" on internal disks, loop devices and some USB disks.
    std::string addBlock(const std::string& name, const std::string& relative,
                         const std::string& size = "1000\n",
                         const std::string& removable = "0") const {
        const std::string dir = devices(relative);
        writeFile(dir + "/dev", nextDev());
        writeFile(dir + "/size", size);
        writeFile(dir + "/ro", "0\n");
        writeFile(dir + "/removable", removable + "\n");
        makeSymlink(dir, classDir() + "/" + name);
        return dir;
    }

    /// A USB mass-storage disk on port `port` (e.g. "2-1") of bus 2, below its USB device
    /// and the bus's root hub, both of which carry idVendor; returns its block directory.
    std::string addUSBDisk(const std::string& name, const std::string& port,
                           const UsbIdentity& id = {},
                           const std::string& size = "30031872\n") const {
        const std::string hub = "pci0000:00/0000:00:14.0/usb2";
        writeFile(devices(hub + "/idVendor"), "1d6b\n");
        writeFile(devices(hub + "/manufacturer"), "Linux 6.1.0 xhci-hcd\n");
        writeFile(devices(hub + "/product"), "xHCI Host Controller\n");
        const std::string usb = hub + "/" + port;
        writeFile(devices(usb + "/idVendor"), id.vendor + "\n");
        writeFile(devices(usb + "/idProduct"), "5567\n");
        if (!id.manufacturer.empty()) {
            writeFile(devices(usb + "/manufacturer"), id.manufacturer + "\n");
        }
        writeFile(devices(usb + "/product"), id.product + "\n");
        writeFile(devices(usb + "/serial"), "4C530001090622111460\n");
        // The USB device's own "removable" says whether its port is, as a word; it is not the
        // disk's 0/1 flag.
        writeFile(devices(usb + "/removable"), "unknown\n");
        writeFile(devices(usb + "/" + port + ":1.0/bInterfaceClass"), "08\n");
        return addBlock(name, usb + "/" + port + ":1.0/host3/target3:0:0/3:0:0:0/block/" + name,
                        size, "1");
    }

    /// Partition `name` of the disk whose block directory is `diskDir`, linked like the kernel's;
    /// its "partition" attribute holds the number that ends its name.
    void addPartition(const std::string& diskDir, const std::string& name) const {
        std::size_t digits = name.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) {
            --digits;
        }
        const std::string dir = diskDir + "/" + name;
        writeFile(dir + "/partition", name.substr(digits) + "\n");
        writeFile(dir + "/dev", nextDev());
        writeFile(dir + "/start", "2048\n");
        writeFile(dir + "/size", "2048\n");
        writeFile(dir + "/ro", "0\n");
        makeSymlink(dir, classDir() + "/" + name);
    }

    /// An entry whose link leads nowhere (the device went away).
    void addDanglingLink(const std::string& name, const std::string& relative) const {
        makeSymlink(devices(relative), classDir() + "/" + name);
    }

  private:
    /// A major:minor no other node in this tree has.
    std::string nextDev() const { return "8:" + std::to_string(nextMinor_++) + "\n"; }

    TempDir root_;
    mutable int nextMinor_ = 0;
};

/// Real paths of the kernel's usual non-USB disks, for use with SysfsTree::addBlock.
inline constexpr const char* kSataDisk =
    "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
inline constexpr const char* kNvmeDisk = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
inline constexpr const char* kLoopDevice = "virtual/block/loop0";

}  // namespace apptest
