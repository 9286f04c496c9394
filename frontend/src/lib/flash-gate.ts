// What the Flash screen's form allows: whether Flash can go on, whether the format warning
// stands, and what keeps Flash from going on, for it to be described by.
import type { DriveRecord, ImageKind } from "@/bridge";
import { pastedInvalid, type ChecksumState } from "@/lib/checksum";

export interface FlashGate {
  canFlash: boolean;
  showFormatWarning: boolean;
  /** The ids of what keeps Flash from going on, of those given. */
  blockedBy: string[];
}

/** Any file may be flashed: a name that is not a disk image's only brings a note. A Windows
 *  installer always gets a new FAT32 partition: the drive's own format does not matter, and
 *  one with a file too large for FAT32 cannot be written at all. Flash is described by the
 *  format warning, the Windows image's problem, and a pasted sum that is no SHA-256 (which
 *  would leave the image unchecked). */
export function flashGate(
  form: { devicePath: string; imagePath: string; reformat: boolean },
  record: DriveRecord | undefined,
  imageKind: ImageKind | null,
  checksum: ChecksumState,
  ids: { format: string; windows: string; sum: string },
): FlashGate {
  const isFat32 = record?.format === "vfat";
  const windows = imageKind?.kind === "windows";
  const problem = windows ? imageKind.problem : "";
  const showFormatWarning = form.devicePath !== "" && !isFat32 && !windows;
  return {
    canFlash:
      form.devicePath !== "" &&
      form.imagePath !== "" &&
      (windows ? problem === "" : isFat32 || form.reformat),
    showFormatWarning,
    blockedBy: [
      ...(showFormatWarning && !form.reformat ? [ids.format] : []),
      ...(problem !== "" ? [ids.windows] : []),
      ...(pastedInvalid(checksum) ? [ids.sum] : []),
    ],
  };
}
