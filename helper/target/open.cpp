/*
 * Opens the disk and confirms through the descriptor that it is still what inspectDevice
 * described, before handing out a DeviceTarget. Both public openers differ only in the flags they
 * pass to openChecked. For writing, the disk's mounts must be released beforehand, because a
 * mounted partition makes the exclusive open fail. rereadPartitions is for use on the opened
 * target once its partition table has changed.
 */
#include "helper/target/open.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "helper/io.h"

namespace helper {

namespace {

/// `flags` with O_DIRECT, then the re-checks through the descriptor: the same device, (for
/// writing) writable, of the size and logical block size sysfs gave.
Result<DeviceTarget> openChecked(const DiskInfo& disk, int flags) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // O_DIRECT bypasses the page cache and needs transfers aligned to the logical block size,
    // which is why that size is verified below.
    Fd fd(::open(disk.path.c_str(), flags | O_DIRECT | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // Saved at once, since later calls may overwrite errno before the message is built.
        int err = errno;
        if (err == EBUSY) {
            return refuse(disk.path, "it is in use (mounted or held by another program)",
                          codes::driveInUse);
        }
        if (writing && (err == EROFS || err == EACCES || err == EPERM)) {
            return refuse(disk.path, "it cannot be opened for writing: " + errnoText(err),
                          codes::driveNotWritable, {{"detail", errnoText(err)}});
        }
        return refuse(disk.path, "cannot open it: " + errnoText(err), codes::driveCannotOpen,
                      {{"detail", errnoText(err)}});
    }
    struct stat st {};
    // The path may have come to name another device since it was inspected; fstat describes what
    // was really opened.
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != disk.dev) {
        return refuse(disk.path, "the device node changed while it was being checked",
                      codes::driveChanged);
    }
    int ro = 0;
    if (writing && (::ioctl(fd.get(), BLKROGET, &ro) != 0 || ro != 0)) {
        return refuse(disk.path, "it is read-only", codes::driveReadOnly);
    }
    std::uint64_t bytes = 0;
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0 || bytes == 0) {
        return refuse(disk.path, "it has no medium (size 0)", codes::driveNoMedium);
    }
    if (bytes != disk.sizeBytes) {
        return refuse(disk.path, "its size changed while it was being checked",
                      codes::driveSizeChanged);
    }
    int blockSize = 0;
    // A power of two shares no bit with the number below it: 512 & 511 is 0, but 520 & 519 is 512,
    // so 520 is refused.
    if (::ioctl(fd.get(), BLKSSZGET, &blockSize) != 0 || blockSize < 512 ||
        (blockSize & (blockSize - 1)) != 0) {
        return refuse(disk.path, "cannot read its logical block size", codes::driveBlockSize);
    }
    // A recorded size of 0 means there is nothing from sysfs to compare with, and the driver's
    // answer stands alone.
    if (disk.blockSize != 0 && static_cast<std::uint32_t>(blockSize) != disk.blockSize) {
        return refuse(disk.path, "its logical block size changed while it was being checked",
                      codes::driveBlockSizeChanged);
    }
    if (static_cast<std::size_t>(blockSize) > kMaxBlockSize) {
        return refuse(
            disk.path,
            "its logical blocks of " + std::to_string(blockSize) + " bytes are larger than 64 KiB",
            codes::driveBlocksTooLarge, {{"block_bytes", std::to_string(blockSize)}});
    }
    // Ownership of the descriptor passes to the caller here, with the size and block size just
    // read from the driver.
    return DeviceTarget{std::move(fd), bytes, static_cast<std::uint32_t>(blockSize), disk.path};
}

}  // namespace

Result<DeviceTarget> openDevice(const DiskInfo& disk) {
    // O_EXCL claims the whole disk for as long as the descriptor stays open, so no partition of it
    // can be mounted meanwhile.
    return openChecked(disk, O_RDWR | O_EXCL);
}

Result<DeviceTarget> openDeviceForReading(const DiskInfo& disk, bool exclusive) {
    return openChecked(disk, O_RDONLY | (exclusive ? O_EXCL : 0));
}

std::string rereadPartitions(const DeviceTarget& device) {
    // errno is looked at only when the ioctl failed. The caller gets text to show rather than an
    // error.
    if (::ioctl(device.fd.get(), BLKRRPART) == 0 || errno == EINVAL) {
        return {};
    }
    return "warning: the kernel could not re-read the partition table of " + device.path + ": " +
           errnoText(errno) + " (unplug and replug the drive to see it)";
}

}  // namespace helper
