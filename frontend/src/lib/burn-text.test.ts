import { describe, expect, it } from "vitest";
import { ejectText, phaseCaption, restoreCaption, timeLeftText } from "./burn-text";

describe("timeLeftText", () => {
  it.each([
    [0.4, "about 5 s left"],
    [5, "about 5 s left"],
    [36, "about 40 s left"],
    [54.9, "about 55 s left"],
    [55, "about 1 min left"],
    [89, "about 1 min left"],
    [91, "about 2 min left"],
    [178, "about 3 min left"],
    [3569, "about 59 min left"],
    [3600, "about 1 h left"],
    [2 * 3600 + 10 * 60 + 20, "about 2 h 10 min left"],
  ])("%s s reads %s", (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });
});

describe("phaseCaption", () => {
  it.each([
    ["check", "Checking image..."],
    ["format", "Formatting..."],
    ["write", "Writing..."],
    ["split", "Splitting install.wim..."],
    ["copy", "Copying files..."],
    ["verify", "Verifying..."],
    ["eject", "Ejecting..."],
    ["", "Writing..."],
  ])("%s reads %s", (phase, text) => {
    expect(phaseCaption(phase)).toBe(text);
  });
});

describe("restoreCaption and ejectText", () => {
  it.each([
    ["wipe", "Wiping..."],
    ["filesystem", "Creating the FAT32 file system..."],
    ["table", "Writing the partition table..."],
    ["eject", "Ejecting..."],
    ["", "Restoring..."],
  ])("restore phase %s reads %s", (phase, text) => {
    expect(restoreCaption(phase)).toBe(text);
  });
  it("says whether the drive can be unplugged", () => {
    expect(ejectText({ ejected: true, reason: "" })).toBe(
      "The drive was ejected: it can be unplugged.",
    );
    expect(ejectText({ ejected: false, reason: "/dev/sdb has no SCSI device to detach" })).toBe(
      "Done. The drive could not be ejected: /dev/sdb has no SCSI device to detach",
    );
  });
});
