/*
 * Detaches a disk from the running system through sysfs attributes. ejectPlan() only looks: it
 * resolves the SCSI device and the USB device above it, and decides whether the USB device may go
 * too. ejectDisk() asks for that plan first, so a disk that cannot be ejected keeps its open
 * descriptor; then it flushes, closes and writes the attributes, in that order.
 */
#include "helper/target/eject.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/sysfs.h"
#include "helper/target/inspect.h"
#include "helper/target/reprobe.h"

namespace helper {
namespace fs = std::filesystem;
namespace {

/// `inner` lies strictly below `outer` (both resolved).
bool below(const fs::path& inner, const fs::path& outer) {
    // The added slash makes the prefix end at a folder boundary: "/a/usb1" is not above
    // "/a/usb10/x", nor above itself.
    const std::string o = outer.string() + "/";
    return inner.string().starts_with(o);
}

}  // namespace

std::expected<EjectPlan, std::string> ejectPlan(const DiskInfo& disk, const fs::path& sysBlock) {
    const fs::path& block = disk.memberDirs.at(0);
    std::error_code ec;
    const fs::path scsi = fs::canonical(block / "device", ec);
    // Reading "dev" back through the SCSI device's own "block" folder shows that the device to be
    // deleted carries this disk and not another one.
    if (ec || !below(block, scsi) || !fs::exists(scsi / "delete", ec) ||
        readDevAttr(scsi / "block" / disk.name) != disk.dev) {
        return std::unexpected(disk.path + " has no SCSI device to detach");
    }
    auto usb = base::findUSBInfo(scsi.string());
    if (!usb || !below(scsi, *usb)) {
        return std::unexpected(disk.path + " is not attached through a USB device");
    }
    const fs::path usbDevice(*usb);
    if (base::readFile((usbDevice / "bDeviceClass").string()) == "09") {
        return std::unexpected("the USB device above " + disk.path + " is a hub");
    }
    EjectPlan plan{scsi, usbDevice};
    for (const auto& entry : fs::directory_iterator(sysBlock, ec)) {
        if (entry.path().filename() == disk.name) {
            continue;
        }
        std::error_code resolved;
        const fs::path other = fs::canonical(entry.path(), resolved);
        if (!resolved && below(other, usbDevice)) {
            plan.usbDevice.reset();  // a sibling: the USB device carries another disk
        }
    }
    return plan;
}

std::expected<void, std::string> ejectDisk(const DiskInfo& disk, DeviceTarget& target,
                                           const SystemPaths& paths) {
    auto plan = ejectPlan(disk, paths.sysBlock);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    if (::fdatasync(target.fd.get()) != 0) {
        return std::unexpected("flushing " + disk.path + " failed: " + errnoText(errno));
    }
    ::ioctl(target.fd.get(), BLKFLSBUF);  // drop cached blocks; the data is on the disk
    // The flush needs the descriptor, so it is closed only here. It stays closed when a write
    // below fails, so the caller must not use `target` for I/O after that.
    target.fd.reset();
    if (auto done = writeAttribute(plan->scsiDevice / "delete", "1"); !done) {
        return std::unexpected("detaching " + disk.path + " failed: " + done.error());
    }
    if (plan->usbDevice) {
        // This has to come second: the SCSI device lies below the USB device, so removing the USB
        // device first would take the "delete" attribute away with it.
        if (auto done = writeAttribute(*plan->usbDevice / "remove", "1"); !done) {
            return std::unexpected("releasing the USB device of " + disk.path +
                                   " failed: " + done.error());
        }
    }
    return {};
}

}  // namespace helper
