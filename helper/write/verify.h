// Verifying that a block device holds an image.
#pragma once

#include "helper/failure.h"
#include "helper/io.h"
#include "helper/progress.h"
#include "helper/source/image.h"
#include "helper/target/disk.h"

namespace helper {

/// Reads the written range back (the device fd is O_DIRECT, so past the page cache) and
/// compares it with the image; a difference fails with ExitCode::verifyMismatch and the offset
/// of the first differing byte. Advances `progress` by bytes compared.
Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress);

}  // namespace helper
