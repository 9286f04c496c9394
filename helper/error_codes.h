// The stable codes of the helper's ERROR lines (and of "EJECT:failed"): one per sentence, named in
// lower case with hyphens. The application turns each into a sentence in the user's language, so
// a code is never renamed or given other fields; a new sentence gets a new code. helper/README.md
// lists them with their fields.
#pragma once

#include <string_view>

// X(identifier, "code")
#define VANTELIO_HELPER_ERROR_CODES(X)                                            \
    /* A failure without a code of its own: its whole message is the "detail". */ \
    X(badArguments, "bad-arguments")                                              \
    X(notRoot, "not-root")                                                        \
    X(driveRefused, "drive-refused")                                              \
    X(imageRefused, "image-refused")                                              \
    X(writeFailed, "write-failed")                                                \
    X(verifyFailed, "verify-failed")                                              \
    X(formatFailed, "format-failed")                                              \
    X(stopped, "stopped")                                                         \
    X(internalError, "internal-error")                                            \
    /* The command line and the rights it runs with. */                           \
    X(wrongCommandLine, "wrong-command-line")                                     \
    X(relativePath, "relative-path")                                              \
    X(rootToWrite, "root-to-write")                                               \
    X(rootToRead, "root-to-read")                                                 \
    /* The target drive refused. */                                               \
    X(driveRefusedWhy, "drive-refused-why")                                       \
    X(notDevicePath, "not-device-path")                                           \
    X(noSuchDevice, "no-such-device")                                             \
    X(noDeviceNode, "no-device-node")                                             \
    X(notBlockDevice, "not-block-device")                                         \
    X(nodeMismatch, "node-mismatch")                                              \
    X(notWholeDisk, "not-whole-disk")                                             \
    X(notUsb, "not-usb")                                                          \
    X(driveReadOnly, "drive-read-only")                                           \
    X(driveNoMedium, "drive-no-medium")                                           \
    X(drivePartitionsUnread, "drive-partitions-unread")                           \
    X(driveInUse, "drive-in-use")                                                 \
    X(partitionInUse, "partition-in-use")                                         \
    X(driveNotWritable, "drive-not-writable")                                     \
    X(driveCannotOpen, "drive-cannot-open")                                       \
    X(driveChanged, "drive-changed")                                              \
    X(driveSizeChanged, "drive-size-changed")                                     \
    X(driveBlockSize, "drive-block-size")                                         \
    X(driveNoBlockSize, "drive-no-block-size")                                    \
    X(driveBlockSizeChanged, "drive-block-size-changed")                          \
    X(driveBlocksTooLarge, "drive-blocks-too-large")                              \
    X(driveChangedMeanwhile, "drive-changed-meanwhile")                           \
    X(driveHeld, "drive-held")                                                    \
    X(driveLoopBacked, "drive-loop-backed")                                       \
    X(cannotReadFile, "cannot-read-file")                                         \
    X(mountedSystem, "mounted-system")                                            \
    X(holdsImageMounted, "holds-image-mounted")                                   \
    X(holdsImage, "holds-image")                                                  \
    X(swapInUse, "swap-in-use")                                                   \
    X(cannotUnmount, "cannot-unmount")                                            \
    X(mountedElsewhere, "mounted-elsewhere")                                      \
    X(partitionUsedBy, "partition-used-by")                                       \
    X(mountedWritable, "mounted-writable")                                        \
    X(imageTooLarge, "image-too-large")                                           \
    X(imageTooLargeDecoded, "image-too-large-decoded")                            \
    X(imageTooLargeCounted, "image-too-large-counted")                            \
    X(tooSmallForFat32, "too-small-for-fat32")                                    \
    X(fatTooSmall, "fat-too-small")                                               \
    /* The image refused. */                                                      \
    X(imageUnusable, "image-unusable")                                            \
    /* The write, the flush and the verification. */                              \
    X(imageReadFailed, "image-read-failed")                                       \
    X(imageReadFailedAt, "image-read-failed-at")                                  \
    X(driveReadFailed, "drive-read-failed")                                       \
    X(driveReadBackFailed, "drive-read-back-failed")                              \
    X(driveWriteFailed, "drive-write-failed")                                     \
    X(flushFailed, "flush-failed")                                                \
    X(verifyMismatch, "verify-mismatch")                                          \
    X(verifyMismatchRange, "verify-mismatch-range")                               \
    X(verifyMismatchWritten, "verify-mismatch-written")                           \
    X(verifyMismatchFile, "verify-mismatch-file")                                 \
    X(verifyMismatchZeros, "verify-mismatch-zeros")                               \
    /* Formatting. */                                                             \
    X(cannotFormat, "cannot-format")                                              \
    X(wipeFailed, "wipe-failed")                                                  \
    X(tableWriteFailed, "table-write-failed")                                     \
    X(formatTableFailed, "format-table-failed")                                   \
    X(driveChangedFormatting, "drive-changed-formatting")                         \
    X(driveTooSmallForPartition, "drive-too-small-for-partition")                 \
    /* Several drives. */                                                         \
    X(driveGivenTwice, "drive-given-twice")                                       \
    X(driveGivenTwiceAs, "drive-given-twice-as")                                  \
    X(someDrivesFailed, "some-drives-failed")                                     \
    /* Saving. */                                                                 \
    X(savedWithoutSum, "saved-without-sum")                                       \
    X(saveMismatchRange, "save-mismatch-range")                                   \
    X(cannotSave, "cannot-save")                                                  \
    X(cannotWriteOutput, "cannot-write-output")                                   \
    X(outputFull, "output-full")                                                  \
    /* Stops. */                                                                  \
    X(stoppedOnRequest, "stopped-on-request")                                     \
    X(stoppedBySignal, "stopped-by-signal")                                       \
    /* EJECT:failed. */                                                           \
    X(ejectFailed, "eject-failed")

namespace helper::codes {

// Turns one list entry into a constant of helper::codes: X(notRoot, "not-root") becomes `inline
// constexpr std::string_view notRoot = "not-root";`, which other sources use as codes::notRoot.
// Being inline, the constants can be defined in a header that several sources include. They view
// string literals, which last as long as the program, so a Coded may hold a code as a plain view
// without owning it. An identifier listed twice fails to compile here; a string listed twice does
// not, so a new entry's text has to be compared with the others by hand.
#define VANTELIO_HELPER_ERROR_CODE(id, name) inline constexpr std::string_view id = name;
// Expands the whole list with the macro above, one definition per entry. The macro is then
// undefined so that kAll can define the same name again to keep just the string; both come from
// one list, so a new entry reaches the constants and the array together, in the same order. The
// list is a single logical line: an entry that is not the last needs its trailing backslash, and
// notes inside it must be block comments, because a line comment would swallow all the entries
// after it.
VANTELIO_HELPER_ERROR_CODES(VANTELIO_HELPER_ERROR_CODE)
#undef VANTELIO_HELPER_ERROR_CODE

/// Every code, in the order above.
inline constexpr std::string_view kAll[] = {
#define VANTELIO_HELPER_ERROR_CODE(id, name) name,
    VANTELIO_HELPER_ERROR_CODES(VANTELIO_HELPER_ERROR_CODE)
#undef VANTELIO_HELPER_ERROR_CODE
};

}  // namespace helper::codes
