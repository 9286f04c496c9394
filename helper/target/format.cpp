/*
 * Puts a FAT32 file system on a drive through a detour: mkfs.fat runs as a child process against a
 * sparse memory file, and what it left there is then copied to the partition's place on the disk.
 * The memory file in FormatBuffers joins the two halves, so the build has to succeed before the
 * copy reads it. Wiping the ends of the disk is a separate step that shares only the buffers type.
 * A stop request seen while building or copying comes back as its own failure rather than as a
 * format error. A last check compares the disk's identity and size, in sysfs and through the open
 * descriptor, with what was recorded.
 */
#include "helper/target/format.h"

#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "base/subprocess.h"
#include "helper/stop.h"
#include "helper/target/inspect.h"

namespace helper {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr const char* kMkfsFat = "/sbin/mkfs.fat";

Result<> zeroRange(const DeviceTarget& device, Io& io, std::uint64_t offset, std::uint64_t length,
                   const AlignedBuffer& zeros) {
    // An empty range skips the loop and succeeds, which wipeEnds needs for the second range of a
    // small disk. A longer range than the buffer reuses the same zeros, with a shorter last write.
    for (std::uint64_t done = 0; done < length;) {
        std::uint64_t n = std::min<std::uint64_t>(zeros.size(), length - done);
        if (auto w =
                writeFull(io, device.fd.get(), zeros.data(), n, offset + done, device.blockSize);
            !w) {
            return fail(ExitCode::writeError,
                        "wiping " + device.path + " failed at byte " +
                            std::to_string(offset + done) + ": " + errnoText(w.error()),
                        {codes::wipeFailed,
                         {{"drive", device.path},
                          {"offset", std::to_string(offset + done)},
                          {"detail", errnoText(w.error())}}});
        }
        done += n;
    }
    return {};
}

/// mkfs.fat's output without its version banner, on one line.
std::string oneLine(const std::string& output) {
    std::istringstream in(output);
    std::string line, joined;
    while (std::getline(in, line)) {
        // Trimming comes before the test for an empty line, so a line of nothing but blanks is
        // dropped too and leaves no stray separator.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty() || line.starts_with("mkfs.fat 4.") || line.starts_with("mkfs.fat 3.")) {
            continue;
        }
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += line;
    }
    return joined;
}

}  // namespace

Result<FormatBuffers> formatBuffers(bool forFileSystem) {
    FormatBuffers buffers{AlignedBuffer(kMiB, kMaxBlockSize), {}, {}};
    if (forFileSystem) {
        buffers.copy = AlignedBuffer(kMiB, kMaxBlockSize);
        // Close-on-exec keeps the descriptor from leaking into other programs this process starts;
        // mkfs.fat gets it because buildFileSystem lists it in passFds.
        buffers.memory.reset(::memfd_create("vantelio-fat32", MFD_CLOEXEC));
        if (!buffers.memory) {
            return fail(ExitCode::internalError,
                        "cannot create the memory file for the file system: " + errnoText(errno));
        }
    }
    return buffers;
}

Result<> wipeEnds(const DeviceTarget& device, Io& io, const FormatBuffers* buffers) {
    // Declared outside the branch because `buffers` points into it until the loop below has
    // finished.
    std::optional<FormatBuffers> own;
    if (!buffers) {
        buffers = &own.emplace(FormatBuffers{AlignedBuffer(kMiB, kMaxBlockSize), {}, {}});
    }
    // The start of the disk goes first and the first failure ends the wipe, so an error in the
    // second range means the start is already zeroed.
    for (auto [first, end] : wipedRanges(device.size, device.blockSize)) {
        if (auto r = zeroRange(device, io, first, end - first, buffers->zeros); !r) {
            return r;
        }
    }
    return {};
}

std::array<std::pair<std::uint64_t, std::uint64_t>, 2> wipedRanges(std::uint64_t size,
                                                                   std::uint32_t blockSize) {
    const std::uint64_t head = std::min(kMiB, size);
    // The last MiB, starting on a block boundary.
    std::uint64_t tailStart = size > kMiB ? size - kMiB : 0;
    // Rounding down can make the range longer than a MiB: with 4096-byte blocks and a size of 10
    // MiB + 512, the start moves from 9 MiB + 512 to 9 MiB.
    tailStart -= tailStart % blockSize;
    // Keeps the two ranges from overlapping: on a disk of 1.5 MiB the tail would start at 0.5 MiB
    // and is moved up to 1 MiB, where the head ends.
    tailStart = std::max(tailStart, head);
    return {std::pair{std::uint64_t{0}, head}, std::pair{tailStart, size}};
}

std::vector<std::string> mkfsCommand(const FatPartition& part, std::uint32_t blockSize,
                                     const std::string& label) {
    // mkfs.fat counts sectors in the given logical sector size and the size in KiB.
    std::uint64_t kib = part.blockCount * blockSize / 1024;
    // The hidden sectors (-h) are counted in logical sectors, so a partition at 1 MiB gives 2048
    // with 512-byte blocks and 256 with 4096-byte ones. The size is in whole KiB: 2,047,999 blocks
    // of 512 bytes become 1,023,999, the odd half KiB being left out.
    return {kMkfsFat, "-F", "32", "-n", label, "-S", std::to_string(blockSize), "-h",
            std::to_string(part.firstBlock), "--mbr=n",
            // Not /dev/fd/3: /dev/fd is a link that udev makes, absent from a bare /dev.
            "/proc/self/fd/3", std::to_string(kib)};
}

Result<> buildFileSystem(const FatPartition& part, std::uint32_t blockSize,
                         const std::string& label, const std::string& devicePath,
                         const FormatBuffers& buffers) {
    auto failed = [&](const std::string& why) {
        return fail(ExitCode::formatError, "cannot format " + devicePath + ": " + why,
                    {codes::cannotFormat, {{"drive", devicePath}, {"detail", why}}});
    };
    const std::string when = "while formatting " + devicePath;
    const Fd& image = buffers.memory;
    const std::uint64_t bytes = part.blockCount * blockSize;
    // Gives the file the partition's full length without filling it, so the untouched parts stay
    // holes. Data already in the file would survive this call and be copied later, so the file
    // must come in empty.
    if (::ftruncate(image.get(), static_cast<off_t>(bytes)) != 0) {
        return failed("cannot create the file system in memory: " + errnoText(errno));
    }
    base::SpawnOptions options;
    // mkfs.fat's error messages must land in `output`, as the failure text below is made from it.
    options.stderrToOutput = true;
    options.environment = base::systemToolEnvironment();
    // The only descriptor passed on; the command line names it as descriptor 3.
    options.passFds = {image.get()};
    options.ownProcessGroup = true;
    auto child = base::Subprocess::start(mkfsCommand(part, blockSize, label), options);
    if (!child) {
        return failed("cannot start " + child.error().text);
    }
    std::string output;
    // The output is drained before the wait, since a child blocked on a full pipe would never
    // exit. A false result is treated as a stop.
    if (!child->readOutput([&](std::string_view chunk) { output.append(chunk); }, stopFd())) {
        child->kill(SIGKILL, true);
        (void)child->wait();
        return stopped(stopSignal(), when);
    }
    if (auto outcome = child->wait(); !outcome) {
        // A child that failed while a stop was pending is reported as stopped, not as a formatting
        // error.
        if (int sig = stopSignal()) {
            return stopped(sig, when);
        }
        std::string detail = oneLine(output);
        return failed("mkfs.fat failed: " + outcome.error() +
                      (detail.empty() ? "" : ": " + detail));
    }
    return {};
}

std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::string> writtenRanges(
    int memory) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    off_t pos = 0;
    for (;;) {
        // Each round finds the next start of data and then the hole that ends it. The end of the
        // file counts as a hole, so data reaching it still gets an end, and the next search fails
        // with ENXIO and finishes the list. A file without data gives an empty list.
        off_t data = ::lseek(memory, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                return ranges;  // no data after pos
            }
            return std::unexpected(errnoText(errno));
        }
        off_t hole = ::lseek(memory, data, SEEK_HOLE);
        if (hole < 0) {
            return std::unexpected(errnoText(errno));
        }
        ranges.emplace_back(static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole));
        pos = hole;
    }
}

Result<> copyFileSystem(const DeviceTarget& device, const FatPartition& part, Io& io,
                        const FormatBuffers& buffers) {
    auto failed = [&](const std::string& why) {
        return fail(ExitCode::formatError, "cannot format " + device.path + ": " + why,
                    {codes::cannotFormat, {{"drive", device.path}, {"detail", why}}});
    };
    const std::string when = "while formatting " + device.path;
    const Fd& image = buffers.memory;
    // Only what mkfs.fat wrote (boot sectors, FATs, root folder) is data; the rest is a hole.
    const AlignedBuffer& buf = buffers.copy;
    const std::uint64_t partStart = part.firstBlock * device.blockSize;
    auto ranges = writtenRanges(image.get());
    if (!ranges) {
        return failed("cannot read the file system back: " + ranges.error());
    }
    for (auto [first, end] : *ranges) {
        const auto data = static_cast<off_t>(first), hole = static_cast<off_t>(end);
        for (off_t at = data; at < hole;) {
            if (int sig = stopSignal()) {
                return stopped(sig, when);
            }
            // Ranges longer than the buffer are split: 2.5 MiB goes as 1, 1 and 0.5 MiB.
            std::size_t n =
                std::min<std::uint64_t>(buf.size(), static_cast<std::uint64_t>(hole - at));
            auto got = readFull(io, image.get(), buf.data(), n, static_cast<std::uint64_t>(at));
            // The range was just reported as data inside the file, so a short read is an error as
            // well; it sets no error number, hence EIO.
            if (!got || *got != n) {
                return failed("cannot read the file system back: " +
                              errnoText(got ? EIO : got.error()));
            }
            // Writes go out in whole blocks: with 4096-byte blocks, 512 bytes are padded to 4096,
            // while 4096 stay as they are. The padding is zeroed because the buffer may still hold
            // bytes of an earlier chunk.
            std::size_t padded = (n + device.blockSize - 1) / device.blockSize * device.blockSize;
            std::memset(buf.data() + n, 0, padded - n);
            if (auto w = writeFull(io, device.fd.get(), buf.data(), padded,
                                   partStart + static_cast<std::uint64_t>(at), device.blockSize);
                !w) {
                return failed("writing the file system failed at byte " +
                              std::to_string(partStart + static_cast<std::uint64_t>(at)) + ": " +
                              errnoText(w.error()));
            }
            at += static_cast<off_t>(n);
        }
    }
    return {};
}

Result<> makeFileSystem(const DeviceTarget& device, const FatPartition& part, Io& io,
                        FormatBuffers* buffers) {
    std::optional<FormatBuffers> own;
    if (!buffers) {
        auto made = formatBuffers(true);
        if (!made) {
            return std::unexpected(made.error());
        }
        // Keeps the memory file open across both steps below; closing it after the build would
        // lose the file system.
        buffers = &own.emplace(std::move(*made));
    }
    // The partition is not written until mkfs.fat has succeeded, so a failed build leaves its
    // contents as they were.
    if (auto built = buildFileSystem(part, device.blockSize, "VANTELIO", device.path, *buffers);
        !built) {
        return built;
    }
    return copyFileSystem(device, part, io, *buffers);
}

Result<> checkSameDisk(const DiskInfo& disk, const DeviceTarget& target) {
    auto changed = [&] {
        return fail(ExitCode::formatError,
                    "cannot format " + disk.path + ": the drive changed while it was formatted",
                    {codes::driveChangedFormatting, {{"drive", disk.path}}});
    };
    auto dev = readDevAttr(disk.memberDirs[0]);
    auto sectors = readSectorsAttr(disk.memberDirs[0]);
    struct stat st {};
    std::uint64_t bytes = 0;
    // An attribute or call that fails counts as a change. sysfs gives sizes in units of 512 bytes
    // whatever the block size, so a 4 GiB disk shows 8,388,608. The descriptor is checked as well
    // because it stays with the device it was opened on, while the sysfs entry may have come to
    // describe another; st_rdev is the number of the device itself, not of the file system holding
    // its node.
    if (!dev || *dev != disk.dev || !sectors || *sectors * 512 != disk.sizeBytes ||
        ::fstat(target.fd.get(), &st) != 0 || st.st_rdev != disk.dev ||
        ::ioctl(target.fd.get(), BLKGETSIZE64, &bytes) != 0 || bytes != disk.sizeBytes) {
        return changed();
    }
    return {};
}

}  // namespace helper
