// What "Save as image…" proposes for a drive: the file's name, and whether to stop at the end
// of its last partition.
import type { DriveRecord } from "@/bridge";
import { driveName } from "@/lib/drive-text";

/** The ending a saved image gets by default: zstd, fast and still small. */
export const SAVE_ENDING = ".img.zst";

/** "SanDisk-Ultra-2027-01-03.img.zst": the drive named as the page names it, made a safe file
 *  name (blanks, control characters and slashes to "-", no leading dot), and the day it is saved, as the user's clock
 *  reads it. "Drive" when the drive is not listed or its name leaves nothing. */
export function suggestedImageName(drive: DriveRecord | undefined, day: Date): string {
  const name = (drive ? driveName(drive) : "")
    // eslint-disable-next-line no-control-regex -- control characters are what is looked for
    .replace(/[\u0000-\u001f\u007f\s/\\]+/g, "-")
    .replace(/^[.-]+|-+$/g, "");
  const pad = (n: number) => String(n).padStart(2, "0");
  const date = `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
  return `${name !== "" ? name : "Drive"}-${date}${SAVE_ENDING}`;
}

/** The drive holds a partition table: partitions, not one file system over the whole drive
 *  (nor nothing, nor contents unknown). Then saving up to the last partition's end is offered
 *  first. */
export function hasPartitionTable(drive: DriveRecord | undefined): boolean {
  return (
    drive !== undefined &&
    drive.contentsKnown &&
    drive.partitions.some((p) => p.name !== drive.blockDevice)
  );
}
