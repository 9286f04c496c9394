// The names the file dialog offers as disk images: the one list on this side. The page has its
// own rule for the names it takes (frontend/src/lib/image-kinds.ts), and the helper tells an
// image's format by its first bytes, never by its name.
#pragma once

#include <vector>

#include "shell/host.h"

/// The open-file dialog's filters, the first shown first: "Disk images" (".iso", ".img", ".raw"
/// and ".bin", each plain or with ".xz", ".gz", ".zst" or ".bz2", and ".zip", in any case of
/// letters) and "All files".
std::vector<shell::FileFilter> imageFileFilters();

/// The save dialog's filters, one a format a drive is saved in, the first chosen first:
/// ".img.zst", ".img", ".img.xz", ".img.gz".
std::vector<shell::FileFilter> savedImageFilters();
