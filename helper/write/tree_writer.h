// Writing a Windows installer's files onto the FAT32 file system planned for them, and reading
// them back: the folders and the files' clusters as one sequential stream through the disk's
// O_DIRECT descriptor, then the FATs, once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/progress.h"
#include "helper/source/windows_files.h"
#include "helper/target/disk.h"
#include "helper/target/fat_layout.h"
#include "helper/target/format.h"
#include "helper/write/writer.h"

namespace helper {

/// Where the planned file system lies on the disk.
struct TreeTarget {
    const FatPlan& plan;
    int fileSystem;              ///< the empty file system mkfs.fat made in memory (FSInfo)
    std::uint64_t offset;        ///< byte offset of the partition on the disk
    const BurnBuffers& buffers;  ///< the memory both passes work in, allocated beforehand
};

/// Writes the plan's folders, then every file as `files` sends it in a copy pass (each must be
/// the next one the plan expects, by path and size; the slack of its last cluster is zeroed),
/// then every FAT's used part and the FSInfo sectors. Does not flush. Advances `progress` by
/// the files' bytes.
Result<> writeTree(const TreeTarget& where, WindowsFiles& files, const DeviceTarget& device, Io& io,
                   Progress& progress);

/// Reads `length` bytes at `offset` of the disk back through `buf` (a ring slot: kChunkSize
/// bytes and a block) and compares them with `bytes`. A difference fails with
/// ExitCode::verifyMismatch naming the disk's byte and `what(that byte)`, the part it lies in.
Result<> compareWritten(const DeviceTarget& device, Io& io, const std::uint8_t* bytes,
                        std::size_t length, std::uint64_t offset,
                        const std::function<std::string(std::uint64_t)>& what, std::byte* buf);

/// Reads back what the job wrote outside `part`, and compares it: the zeros the drive's first
/// and last MiB were wiped with, with the protective MBR and the GPT at the start and the GPT's
/// backup at the end (ExitCode::verifyMismatch naming the drive's byte). Works in `buffers`.
Result<> verifyDriveEnds(const DeviceTarget& device, Io& io, const FatPartition& part,
                         const GptTables& gpt, const BurnBuffers& buffers);

/// Reads back past the page cache (the descriptor is O_DIRECT) every byte of the file system
/// that the format and writeTree wrote: the reserved sectors (the boot sector, its backup, the
/// FSInfo sectors), both FATs whole, the folders, and every file with the zeros after it in its
/// last cluster, comparing each file with what `files` sends in a verify pass. A difference fails
/// with ExitCode::verifyMismatch naming what differs and the byte (the disk's offset; a file's
/// own). Advances `progress` by the files' bytes.
Result<> verifyTree(const TreeTarget& where, WindowsFiles& files, const DeviceTarget& device,
                    Io& io, Progress& progress);

}  // namespace helper
