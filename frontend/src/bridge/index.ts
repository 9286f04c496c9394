// Client functions for the back end. Each returns the shell's promise unchanged: it
// resolves with the operation's value or rejects with the error text.
import type { HelperFailure } from "@/lib/helper-errors";

/** One thing a drive holds: a partition, or a file system written over the whole drive (then
 *  named as the drive, with no partition type). Texts are "" when unknown or absent. */
export interface PartitionRecord {
  /** Kernel name, "sdb1"; the drive's own ("sdb") for a file system over the whole drive. */
  name: string;
  label: string;
  /** The file system's type: "vfat", "ext4", "ntfs", ... */
  format: string;
  /** "0.5 GB" */
  size: string;
  /** Space used, "9.1 GB", when the system knows it (a mounted file system). */
  used: string;
  /** Where it is mounted now; "[SWAP]" for swap in use. */
  mountpoint: string;
  /** A lower-case GPT type GUID or an MBR type ("0x7"). */
  partType: string;
  /** The installed Linux system's name from an os-release file on the mounted file system. */
  osRelease: string;
  /** A mounted NTFS file system with a Windows/System32 folder. */
  windows: boolean;
}

/** One USB whole disk as the back end reports it (app/drives.h's DriveRecord). */
export interface DriveRecord {
  blockDevice: string;
  devicePath: string;
  manufacturer: string;
  product: string;
  /** The USB vendor id, "0781". */
  vendor: string;
  /** "15.4 GB" */
  capacity: string;
  /** The file-system types of the drive and of each volume on it, one a line; "" for none. */
  format: string;
  sizeBytes: number;
  /** False when what the drive holds could not be read: then `partitions` says nothing. */
  contentsKnown: boolean;
  /** A file system over the whole drive first, then its partitions. */
  partitions: PartitionRecord[];
}

/** What an image is: a Windows installer, whose files the helper copies onto a new FAT32
 *  partition, or an image written byte for byte. */
export interface ImageKind {
  kind: "windows" | "raw";
  /** The image's volume name (Windows installers); "" otherwise. */
  volumeLabel: string;
  /** Why a Windows installer cannot be written (a file too large for FAT32); "" when it can.
   *  For a raw image: why one with a UDF file system is no Windows installer that can be written
   *  (its tree is larger than any installer's); "" for every other one. */
  problem: string;
}

export function InspectImage(path: string): Promise<ImageKind> {
  return window.bindings.main.App.InspectImage(path);
}

export function ListUSB(): Promise<DriveRecord[] | null> {
  return window.bindings.main.App.ListUSB();
}

export function OpenFileDialog(): Promise<string> {
  return window.bindings.main.App.OpenFileDialog();
}

/** A native Save dialog for a drive's image, offering its formats and opening on
 *  `suggestedName` in the user's Documents (else home) folder; it asks before a file is
 *  replaced. The chosen path, or "" when cancelled. */
export function SaveFileDialog(suggestedName: string): Promise<string> {
  return window.bindings.main.App.SaveFileDialog(suggestedName);
}

/** A drive saved as an image file: where it is, and its size (null when unknown). */
export interface SavedImage {
  path: string;
  bytes: number | null;
}

/** Saves the drive as the image `outputPath` (its ending says the format: .img, .img.zst,
 *  .img.xz, .img.gz) with its .sha256 beside it, never changing the drive; with `usedOnly`, up
 *  to the end of its last partition. Emits "save:phase" [word] (read, verify), "save:progress"
 *  [N], "save:rate" [bytesPerSecond, secondsLeft or -1] and "save:error" [reason]; StopBurn
 *  stops it ("exit status 9"). */
export function SaveImage(
  devicePath: string,
  outputPath: string,
  usedOnly: boolean,
): Promise<SavedImage> {
  return window.bindings.main.App.SaveImage(devicePath, outputPath, usedOnly);
}

/** A SHA-256 published beside an image: the sums file's name and the digest it gives. */
export interface PublishedSum {
  /** The sums file's name in the image's folder, e.g. "SHA256SUMS". */
  file: string;
  /** 64 lower-case hexadecimal digits. */
  expected: string;
}

/** The SHA-256 published beside the image, or null when no sums file there names it. */
export function FindChecksum(imagePath: string): Promise<PublishedSum | null> {
  return window.bindings.main.App.FindChecksum(imagePath);
}

/** The image file's SHA-256 (64 lower-case hexadecimal digits), with "checksum:progress"
 *  [percent, imagePath] events meanwhile. Rejects with "cancelled" when a later ChecksumImage or
 *  CancelChecksum stops it. */
export function ChecksumImage(imagePath: string): Promise<string> {
  return window.bindings.main.App.ChecksumImage(imagePath);
}

/** Stops the checksum under way, if any. */
export function CancelChecksum(): Promise<null> {
  return window.bindings.main.App.CancelChecksum();
}

/** Writes the image; with `eject`, the drive is detached once the image is verified on it. */
export function BurnISO(
  imagePath: string,
  devicePath: string,
  reformat: boolean,
  eject: boolean,
): Promise<null> {
  return window.bindings.main.App.BurnISO(imagePath, devicePath, reformat, eject);
}

/** How one drive of a several-drive burn ended. */
export interface DriveOutcome {
  devicePath: string;
  outcome: "complete" | "failed" | "stopped";
  /** Why it failed, in a sentence naming it; "" unless failed. */
  error: string;
  /** That sentence's code, values and the helper's line; null (or absent) when the failure is
   *  not the helper's sentence. */
  failure?: HelperFailure | null;
  /** Whether it was detached after its verified write; null when no eject was reported. */
  ejected: boolean | null;
  /** Why it could not be detached; "" otherwise. */
  ejectReason: string;
}

/** One drive of a several-drive burn while it runs, as each "burn:drives" event shows them
 *  all. */
export interface DriveProgress {
  devicePath: string;
  /** That drive's own percentage, 0-100. */
  progress: number;
  /** The helper's phase word for the drive ("write", "verify", ...); "" none yet. */
  phase: string;
  /** Its writing speed; 0 when not known. */
  bytesPerSecond: number;
  /** Seconds it should still take; -1 when not known. */
  secondsLeft: number;
  outcome: "running" | "complete" | "failed" | "stopped";
  /** Why it failed; "" unless failed. */
  error: string;
  /** As DriveOutcome's. */
  failure?: HelperFailure | null;
}

/** Writes the image to every drive of `devicePaths` in one job (one authorisation), each on its
 *  own: one that fails ends alone. "burn:drives" [DriveProgress[]] events follow each drive.
 *  Resolves with each drive's outcome in the order given once the job has ended; rejects like
 *  BurnISO when the job was refused before anything was written, or could not start. */
export function BurnISOToDrives(
  imagePath: string,
  devicePaths: string[],
  reformat: boolean,
  eject: boolean,
): Promise<DriveOutcome[]> {
  return window.bindings.main.App.BurnISOToDrives(imagePath, devicePaths, reformat, eject);
}

/** Asks the running burn to stop; resolves false when none was running. */
export function StopBurn(): Promise<boolean> {
  return window.bindings.main.App.StopBurn();
}

/** Wipes the drive and gives it one FAT32 partition over all of it; with `eject`, the drive
 *  is detached afterwards. */
export function FormatUSB(devicePath: string, eject: boolean): Promise<null> {
  return window.bindings.main.App.FormatUSB(devicePath, eject);
}

/** Subscribes for every delivery of the event; returns the function that unsubscribes. */
export function subscribeEvent(name: string, callback: (...data: unknown[]) => void): () => void {
  return window.shellEvents.subscribe(name, callback, -1);
}
