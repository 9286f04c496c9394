// The words for a drive and what it holds: the chosen drive's line under the drop-down, and the
// question asked before a job erases it.
import type { DriveRecord, PartitionRecord } from "@/bridge";
import { _, fill, formatSize, ngettext } from "@/lib/i18n";

/** "SanDisk Ultra": maker and product, the kernel name standing in for a missing product. */
export function driveName(drive: DriveRecord): string {
  const product = drive.product !== "" ? drive.product : drive.blockDevice;
  return drive.manufacturer !== ""
    ? fill(_("{manufacturer} {product}"), { manufacturer: drive.manufacturer, product })
    : product;
}

/** The file system over the whole drive, as opposed to a partition of it. */
function isWholeDrive(drive: DriveRecord, p: PartitionRecord): boolean {
  return p.name === drive.blockDevice;
}

/** How a partition is named to the user: its label in quotes, else its kernel name. */
export function partitionName(p: PartitionRecord): string {
  return p.label !== "" ? fill(_("'{label}'"), { label: p.label }) : p.name;
}

/** "sdb1 · 'BACKUP' · ext4 · 14.8 GB · 9.1 GB used · mounted at /media/u/BACKUP" for one
 *  thing `drive` holds. */
export function partitionLine(drive: DriveRecord, p: PartitionRecord): string {
  const parts = [
    isWholeDrive(drive, p) ? _("whole drive") : p.name,
    p.label !== "" ? fill(_("'{label}'"), { label: p.label }) : "",
    p.format !== "" ? p.format : _("no known file system"),
    formatSize(p.size),
    p.used !== "" ? fill(_("{used} used"), { used: formatSize(p.used) }) : "",
    p.mountpoint === "[SWAP]"
      ? _("in use as swap")
      : p.mountpoint !== ""
        ? fill(_("mounted at {mountpoint}"), { mountpoint: p.mountpoint })
        : "",
  ];
  // TRANSLATORS: what stands between the facts of one partition: "sdb1 · ext4 · 14.8 GB".
  return parts.filter((part) => part !== "").join(_(" · "));
}

/** "A", "A and B", "A, B and C". */
function listed(items: string[]): string {
  if (items.length <= 1) return items.join("");
  // TRANSLATORS: "{list}" is the items but the last, each after the first following ", ".
  return fill(_("{list} and {last}"), {
    list: items.slice(0, -1).join(_(", ")),
    last: items[items.length - 1],
  });
}

/** "'BACKUP' (ext4, 9.1 GB used)", "sdb2 (vfat, 0.5 GB)", "a file system over the whole
 *  drive (vfat, 15.4 GB)". */
function holding(drive: DriveRecord, p: PartitionRecord): string {
  const amount =
    p.used !== "" ? fill(_("{used} used"), { used: formatSize(p.used) }) : formatSize(p.size);
  const format = p.format !== "" ? p.format : _("no known file system");
  const who =
    isWholeDrive(drive, p) && p.label === ""
      ? _("a file system over the whole drive")
      : partitionName(p);
  return fill(_("{who} ({format}, {amount})"), { who, format, amount });
}

/** Larger than this, a drive is more likely a backup disk than a USB stick. */
export const LARGE_DRIVE_BYTES = 128e9;

const GPT = {
  efiSystem: "c12a7328-f81f-11d2-ba4b-00a0c93ec93b",
  microsoftReserved: "e3c9e316-0b5c-4db8-817d-f92df00215ae",
  windowsRecovery: "de94bba4-06d1-4d40-a16a-bfd50179d6ac",
  appleApfs: "7c3457ef-0000-11aa-aa11-00306543ecac",
  appleHfsPlus: "48465300-0000-11aa-aa11-00306543ecac",
};

/** What a partition's type says about the system it belongs to, or "" when nothing.
 *  An EFI system partition counts on GPT only, and not on a written disc image: USB installers
 *  and hybrid images mark theirs in an MBR or sit on an ISO 9660/UDF drive, while an installed
 *  UEFI system's disk is GPT. The Microsoft basic data type (and MBR 0x7) says nothing by itself:
 *  every NTFS or exFAT stick has it; a mounted NTFS with a Windows folder does (`windows`). */
function systemPartition(p: PartitionRecord, discImage: boolean): string {
  const who = partitionName(p);
  switch (p.partType.toLowerCase()) {
    case GPT.efiSystem:
      return discImage
        ? ""
        : fill(_("{who} is an EFI system partition: the drive may start an installed system."), {
            who,
          });
    case GPT.microsoftReserved:
      return fill(_("{who} is a Microsoft reserved partition, as a Windows system disk has."), {
        who,
      });
    case GPT.windowsRecovery:
    case "0x27":
      return fill(_("{who} is a Windows recovery partition."), { who });
    case GPT.appleApfs:
      return fill(_("{who} is an Apple APFS container, as a Mac's disk has."), { who });
    case GPT.appleHfsPlus:
    case "0xaf":
      return fill(
        _("{who} is an Apple HFS+ partition, as a Mac's disk or a Time Machine backup has."),
        { who },
      );
    default:
      return "";
  }
}

/** Why a drive may not be a USB stick, or is in use now: one sentence each, drive first. */
function warningsFor(drive: DriveRecord): string[] {
  const warnings: string[] = [];
  if (drive.sizeBytes > LARGE_DRIVE_BYTES) {
    warnings.push(_("Unusually large for a USB stick — is it a backup disk?"));
  }
  const discImage = drive.partitions.some(
    (p) => isWholeDrive(drive, p) && (p.format === "iso9660" || p.format === "udf"),
  );
  for (const p of drive.partitions) {
    const who = partitionName(p);
    const at = { who, mountpoint: p.mountpoint, system: p.osRelease };
    if (p.mountpoint === "[SWAP]") warnings.push(fill(_("{who} is in use as swap now."), at));
    else if (p.mountpoint !== "") {
      warnings.push(fill(_("{who} is mounted now, at {mountpoint}."), at));
    }
    if (p.osRelease !== "") warnings.push(fill(_("{who} holds a Linux system: {system}."), at));
    if (p.windows) warnings.push(fill(_("{who} holds a Windows system (a Windows folder)."), at));
    const system = systemPartition(p, discImage);
    if (system !== "") warnings.push(system);
  }
  return warnings;
}

/** The question asked before a job erases a drive. */
export interface EraseNotice {
  /** "Erase SanDisk Ultra (15.4 GB)?" */
  title: string;
  /** "/dev/sdb" */
  device: string;
  /** What will be lost: "It holds 'BACKUP' (ext4, 9.1 GB used) and 'EFI' (vfat, 0.5 GB)." */
  contents: string;
  /** Why the drive may not be a USB stick, or is in use now; none for an ordinary stick. */
  warnings: string[];
  /** A question about several drives: each drive's own title ("SanDisk Ultra (15.4 GB)"),
   *  device, contents and warnings, in the job's order. */
  drives?: EraseNotice[];
}

/** The question before erasing the drive at `devicePath` whose record is `drive` (undefined
 *  when it is no longer listed); null when there is nothing to ask: the drive is known to hold
 *  no partition and no file system. */
export function eraseNotice(
  drive: DriveRecord | undefined,
  devicePath: string,
): EraseNotice | null {
  if (drive === undefined) {
    return {
      title: fill(_("Erase {drive}?"), { drive: devicePath }),
      device: devicePath,
      contents: _(
        "It is no longer listed, so what it holds cannot be shown. All of it will be lost.",
      ),
      warnings: [],
    };
  }
  if (drive.contentsKnown && drive.partitions.length === 0) return null;
  return {
    title: fill(_("Erase {drive} ({capacity})?"), {
      drive: driveName(drive),
      capacity: formatSize(drive.capacity),
    }),
    device: drive.devicePath,
    contents: drive.contentsKnown
      ? fill(_("It holds {contents}."), {
          contents: listed(drive.partitions.map((p) => holding(drive, p))),
        })
      : _("What it holds could not be read. All of it will be lost."),
    warnings: warningsFor(drive),
  };
}

/** The question before a running burn is stopped: the drive holds no usable data afterwards. */
export function stopNotice(drive: DriveRecord | undefined, devicePath: string): EraseNotice {
  return {
    title: fill(_("Stop writing to {drive}?"), { drive: drive ? driveName(drive) : devicePath }),
    device: devicePath,
    contents: _("The drive will hold no usable data until it is flashed or restored again."),
    warnings: [],
  };
}

/** The question before Restore drive erases the drive: named with its size, what it holds (as
 *  before a flash), and what it will hold. Asked also of a drive known to hold nothing. */
export function restoreNotice(drive: DriveRecord | undefined, devicePath: string): EraseNotice {
  const erase = eraseNotice(drive, devicePath);
  const after = _("It gets one empty FAT32 partition labelled VANTELIO over the whole drive.");
  return {
    title: drive
      ? fill(_("Restore {drive} ({capacity})?"), {
          drive: driveName(drive),
          capacity: formatSize(drive.capacity),
        })
      : fill(_("Restore {drive}?"), { drive: devicePath }),
    device: devicePath,
    contents: erase ? fill(_("{contents} {after}"), { contents: erase.contents, after }) : after,
    warnings: erase?.warnings ?? [],
  };
}

/** A drive chosen for a job: its device path, and its record while it is listed. */
export interface ChosenDrive {
  devicePath: string;
  record: DriveRecord | undefined;
}

/** The drive at `devicePath`, with its record among `drives` while it is listed. */
export function chosenDrive(drives: DriveRecord[], devicePath: string): ChosenDrive {
  return { devicePath, record: drives.find((d) => d.devicePath === devicePath) };
}

/** How a drive of a job is named in its row and the summary: maker and product while it is
 *  listed, its device path otherwise. */
export function listedName(drives: DriveRecord[], devicePath: string): string {
  const { record } = chosenDrive(drives, devicePath);
  return record ? driveName(record) : devicePath;
}

/** "SanDisk Ultra (15.4 GB)", or the device path of a drive no longer listed. */
function nameWithSize(d: ChosenDrive): string {
  return d.record
    ? fill(_("{drive} ({size})"), { drive: driveName(d.record), size: d.record.capacity })
    : d.devicePath;
}

/** The one question before a job erases several drives: each named with its size, what it
 *  holds and its warnings; null when every one is known to hold nothing. */
export function drivesEraseNotice(drives: ChosenDrive[]): EraseNotice | null {
  const notices = drives.map((d) => eraseNotice(d.record, d.devicePath));
  if (notices.every((n) => n === null)) return null;
  return {
    title: fill(ngettext("Erase {n} drive?", "Erase {n} drives?", drives.length), {
      n: drives.length,
    }),
    device: drives.map((d) => d.devicePath).join(", "),
    contents: _("Everything each of them holds will be lost."),
    warnings: [],
    drives: drives.map((d, i) => ({
      title: nameWithSize(d),
      device: d.devicePath,
      contents: notices[i]?.contents ?? _("It holds no partition and no file system."),
      warnings: notices[i]?.warnings ?? [],
    })),
  };
}

/** The question before a running burn of several drives is stopped. */
export function drivesStopNotice(drives: ChosenDrive[]): EraseNotice {
  return {
    title: fill(
      ngettext("Stop writing to {n} drive?", "Stop writing to {n} drives?", drives.length),
      {
        n: drives.length,
      },
    ),
    device: drives.map((d) => d.devicePath).join(", "),
    contents: _("The drives will hold no usable data until they are flashed or restored again."),
    warnings: [],
  };
}
