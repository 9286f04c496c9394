// Verifying that a block device holds an image.
#pragma once

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/progress.h"
#include "helper/source/image.h"
#include "helper/target/disk.h"
#include "helper/write/writer.h"

namespace helper {

/// Reads the written range back in order (the device fd is O_DIRECT, so past the page cache)
/// and compares each extent's hash with the one taken while it was written: the image is never
/// read or decoded again. A difference fails with ExitCode::verifyMismatch and, for a raw image,
/// the offset of the first differing byte (its chunk is read from the file to find it), for a
/// decoded one the range of the extent that differs. Advances `progress` by bytes compared. A
/// stop (stop.h) ends it between two chunks, or at once while it waits for the device. Reads
/// into `buffers` (allocated here when not given).
Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress, const Written& written, BurnBuffers* buffers = nullptr);

}  // namespace helper
