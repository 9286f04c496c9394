import { describe, expect, it } from "vitest";
import { chooseDropped, isDiskImageName } from "./image-kinds";

describe("isDiskImageName", () => {
  it.each([
    ["debian-12.4.0-amd64-netinst.iso", true],
    ["/home/u/DEBIAN.ISO", true],
    ["2024-03-15-raspios-bookworm-arm64.img.xz", true],
    ["Fedora-IoT-40.raw.xz", true],
    ["haos_generic-x86-64-12.2.img.zst", true],
    ["Armbian.img.gz", true],
    ["sdcard.bin.bz2", true],
    ["x.iso.gz", true],
    ["y.Img.Zst", true],
    ["image.zip", true],
    ["firmware.bin", true],
    [".hidden.iso", true],
    ["/dir.iso/notes.txt", false], // the folder's name does not count
    ["debian.iso.txt", false],
    ["debian.iso.sha256", false],
    ["SHA256SUMS", false],
    ["src.tar.xz", false],
    ["image.xz", false],
    ["image.img.lz4", false],
    ["image.qcow2", false],
    [".iso", false],
    [".img.xz", false],
    ["iso", false],
    ["", false],
  ])("%s: %s", (name, image) => {
    expect(isDiskImageName(name)).toBe(image);
  });
});

describe("chooseDropped", () => {
  it("takes the first image, else the first file, else nothing", () => {
    expect(chooseDropped(["/d/SHA256SUMS", "/d/a.img.xz", "/d/b.iso"])).toBe("/d/a.img.xz");
    expect(chooseDropped(["/d/notes.txt", "/d/readme"])).toBe("/d/notes.txt");
    expect(chooseDropped([])).toBeUndefined();
  });
});
