import { describe, expect, it } from "vitest";
import { drive, partition } from "@/test/fake-shell";
import { eraseNotice, partitionLine } from "./drive-text";

const GUID = {
  efi: "c12a7328-f81f-11d2-ba4b-00a0c93ec93b",
  msr: "e3c9e316-0b5c-4db8-817d-f92df00215ae",
  recovery: "de94bba4-06d1-4d40-a16a-bfd50179d6ac",
  basicData: "ebd0a0a2-b9e5-4433-9987-68b6b72699c7",
  apfs: "7c3457ef-0000-11aa-aa11-00306543ecac",
  hfsPlus: "48465300-0000-11aa-aa11-00306543ecac",
};

describe("eraseNotice", () => {
  it.each([
    {
      what: "contents that could not be read",
      drive: drive({ contentsKnown: false, partitions: [] }),
      title: "Erase SanDisk Ultra (15.4 GB)?",
      contents: "What it holds could not be read. All of it will be lost.",
      warnings: [],
    },
    {
      what: "three things, the first a file system over the whole drive",
      drive: drive({
        manufacturer: "",
        product: "",
        partitions: [
          partition({ name: "sdb", format: "iso9660", label: "Debian 12", partType: "" }),
          partition({ name: "sdb1", format: "iso9660", label: "Debian 12", size: "0.7 GB" }),
          partition({ name: "sdb2", format: "", size: "0.0 GB", partType: "0xef" }),
        ],
      }),
      title: "Erase sdb (15.4 GB)?",
      contents:
        "It holds 'Debian 12' (iso9660, 15.4 GB), 'Debian 12' (iso9660, 0.7 GB) and sdb2 (no known file system, 0.0 GB).",
      warnings: [],
    },
    {
      what: "an unlabelled file system over a loop device's whole drive",
      drive: drive({
        blockDevice: "loop7",
        partitions: [partition({ name: "loop7", partType: "" })],
      }),
      title: "Erase SanDisk Ultra (15.4 GB)?",
      contents: "It holds a file system over the whole drive (vfat, 15.4 GB).",
      warnings: [],
    },
    {
      what: "a disc image's EFI partition in GPT (not a sign of an installed system)",
      drive: drive({
        partitions: [
          partition({ name: "sdb", format: "iso9660", label: "Ubuntu", partType: "" }),
          partition({ name: "sdb2", format: "vfat", size: "0.0 GB", partType: GUID.efi }),
        ],
      }),
      title: "Erase SanDisk Ultra (15.4 GB)?",
      contents: "It holds 'Ubuntu' (iso9660, 15.4 GB) and sdb2 (vfat, 0.0 GB).",
      warnings: [],
    },
    {
      what: "a Windows system disk",
      drive: drive({
        capacity: "128.0 GB",
        sizeBytes: 128e9, // exactly the limit: not unusually large
        partitions: [
          partition({ name: "sdb1", label: "SYSTEM", size: "0.1 GB", partType: GUID.efi }),
          partition({ name: "sdb2", format: "", size: "0.0 GB", partType: GUID.msr }),
          partition({
            name: "sdb3",
            label: "OS",
            format: "ntfs",
            size: "127.2 GB",
            used: "41.0 GB",
            mountpoint: "/media/u/OS",
            partType: GUID.basicData,
            windows: true,
          }),
          partition({ name: "sdb4", format: "ntfs", size: "0.7 GB", partType: GUID.recovery }),
        ],
      }),
      title: "Erase SanDisk Ultra (128.0 GB)?",
      contents:
        "It holds 'SYSTEM' (vfat, 0.1 GB), sdb2 (no known file system, 0.0 GB), 'OS' (ntfs, 41.0 GB used) and sdb4 (ntfs, 0.7 GB).",
      warnings: [
        "'SYSTEM' is an EFI system partition: the drive may start an installed system.",
        "sdb2 is a Microsoft reserved partition, as a Windows system disk has.",
        "'OS' is mounted now, at /media/u/OS.",
        "'OS' holds a Windows system (a Windows folder).",
        "sdb4 is a Windows recovery partition.",
      ],
    },
    {
      what: "NTFS sticks without a Windows folder, and a Windows recovery partition in an MBR",
      drive: drive({
        capacity: "128.0 GB",
        sizeBytes: 128e9 + 1,
        partitions: [
          partition({ name: "sdb1", label: "DATA", format: "ntfs", partType: "0x7" }),
          partition({ name: "sdb2", label: "MORE", format: "ntfs", partType: GUID.basicData }),
          partition({ name: "sdb3", format: "ntfs", size: "0.5 GB", partType: "0x27" }),
        ],
      }),
      title: "Erase SanDisk Ultra (128.0 GB)?",
      contents: "It holds 'DATA' (ntfs, 15.4 GB), 'MORE' (ntfs, 15.4 GB) and sdb3 (ntfs, 0.5 GB).",
      warnings: [
        "Unusually large for a USB stick — is it a backup disk?",
        "sdb3 is a Windows recovery partition.",
      ],
    },
    {
      what: "a Mac's disk, a Time Machine disk in an MBR, swap in use",
      drive: drive({
        partitions: [
          partition({ name: "sdb1", format: "apfs", partType: GUID.apfs.toUpperCase() }),
          partition({ name: "sdb2", label: "Time Machine", format: "hfsplus", partType: "0xaf" }),
          partition({ name: "sdb3", label: "TM", format: "hfsplus", partType: GUID.hfsPlus }),
          partition({ name: "sdb4", format: "swap", mountpoint: "[SWAP]", partType: "0x82" }),
        ],
      }),
      title: "Erase SanDisk Ultra (15.4 GB)?",
      contents:
        "It holds sdb1 (apfs, 15.4 GB), 'Time Machine' (hfsplus, 15.4 GB), 'TM' (hfsplus, 15.4 GB) and sdb4 (swap, 15.4 GB).",
      warnings: [
        "sdb1 is an Apple APFS container, as a Mac's disk has.",
        "'Time Machine' is an Apple HFS+ partition, as a Mac's disk or a Time Machine backup has.",
        "'TM' is an Apple HFS+ partition, as a Mac's disk or a Time Machine backup has.",
        "sdb4 is in use as swap now.",
      ],
    },
  ])("on $what", ({ drive: d, title, contents, warnings }) => {
    expect(eraseNotice(d, d.devicePath)).toEqual({
      title,
      device: "/dev/" + d.blockDevice,
      contents,
      warnings,
    });
  });

  it("asks nothing of a drive known to be empty, and asks of one no longer listed", () => {
    expect(eraseNotice(drive({ format: "", partitions: [] }), "/dev/sdb")).toBeNull();
    expect(eraseNotice(undefined, "/dev/sdc")).toEqual({
      title: "Erase /dev/sdc?",
      device: "/dev/sdc",
      contents: "It is no longer listed, so what it holds cannot be shown. All of it will be lost.",
      warnings: [],
    });
  });
});

describe("partitionLine", () => {
  const d = drive();
  it.each([
    [partition(), "sdb1 · vfat · 15.4 GB"],
    [
      partition({ name: "sdb", partType: "", label: "NO NAME" }),
      "whole drive · 'NO NAME' · vfat · 15.4 GB",
    ],
    [
      partition({ label: "BACKUP", format: "ext4", used: "9.1 GB", mountpoint: "/media/u/BACKUP" }),
      "sdb1 · 'BACKUP' · ext4 · 15.4 GB · 9.1 GB used · mounted at /media/u/BACKUP",
    ],
    [partition({ format: "", size: "1.0 GB" }), "sdb1 · no known file system · 1.0 GB"],
    [partition({ format: "swap", mountpoint: "[SWAP]" }), "sdb1 · swap · 15.4 GB · in use as swap"],
  ])("%o reads %s", (p, line) => {
    expect(partitionLine(d, p)).toBe(line);
  });
});
