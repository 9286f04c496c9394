import { describe, expect, it } from "vitest";
import { freshRun, type DriveRun } from "@/lib/flash-job";
import {
  driveRowCaption,
  drivesSummary,
  ejectText,
  phaseCaption,
  restoreCaption,
  runCaption,
  timeLeftText,
} from "./burn-text";
import { sizeText } from "./size-text";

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

describe("the words of a job of several drives", () => {
  it("a row says its speed while it runs, and why it failed", () => {
    const running = { ...freshRun("/dev/sdb"), phase: "write", bytesPerSecond: 31.2e6 };
    expect(driveRowCaption("burn", running)).toBe("Writing... 31.2 MB/s");
    expect(driveRowCaption("burn", { ...running, bytesPerSecond: 0, secondsLeft: 42 })).toBe(
      "Writing... about 45 s left",
    );
    expect(
      driveRowCaption("burn", { ...running, outcome: "failed", reason: "it was pulled" }),
    ).toBe("Failed: it was pulled");
    expect(driveRowCaption("burn", { ...running, outcome: "succeeded" })).toBe("Complete");
    expect(driveRowCaption("burn", { ...running, outcome: "stopped" })).toBe("Stopped");
  });

  it("sums up a job not every drive of which was written", () => {
    const ran = (devicePath: string, outcome: DriveRun["outcome"], reason = "") => ({
      ...freshRun(devicePath),
      outcome,
      reason,
    });
    const names = (path: string) => (path === "/dev/sdc" ? "SanDisk Ultra" : path);
    expect(
      drivesSummary(
        [
          ran("/dev/sdb", "succeeded"),
          ran("/dev/sdc", "failed", "I/O error"),
          ran("/dev/sdd", "succeeded"),
        ],
        names,
      ),
    ).toBe("2 of 3 written; SanDisk Ultra failed: I/O error");
    expect(
      drivesSummary(
        [
          ran("/dev/sdb", "failed", "a"),
          ran("/dev/sdc", "failed", "b"),
          ran("/dev/sdd", "succeeded"),
        ],
        names,
      ),
    ).toBe("1 of 3 written; 2 drives failed");
    expect(drivesSummary([ran("/dev/sdb", "succeeded"), ran("/dev/sdc", "stopped")], names)).toBe(
      "1 of 2 written; the others were stopped",
    );
    expect(drivesSummary([ran("/dev/sdb", "stopped"), ran("/dev/sdc", "stopped")], names)).toBe(
      "The burn was stopped.",
    );
  });
});

describe("a save's caption", () => {
  const running = { outcome: "running", phase: "read", secondsLeft: null } as const;
  it.each([
    ["before any figure", running, "Reading the drive..."],
    [
      "with the page's estimate",
      { ...running, secondsLeft: 130 },
      "Reading the drive... about 2 min left",
    ],
    [
      "with the helper's speed, the time left not known yet",
      { ...running, bytesPerSecond: 31_249_999 },
      "Reading the drive... 31.2 MB/s",
    ],
    [
      "verifying, with speed and time left",
      { ...running, phase: "verify", bytesPerSecond: 1_250_000_000, secondsLeft: 40 },
      "Checking the image... 1.3 GB/s, about 40 s left",
    ],
    ["a speed of 0 is none", { ...running, bytesPerSecond: 0 }, "Reading the drive..."],
    ["done", { ...running, outcome: "succeeded" }, "Saved"],
  ] as const)("%s", (_what, run, caption) => {
    expect(runCaption("save", run)).toBe(caption);
  });
});

describe("sizeText", () => {
  it.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [999, "999 bytes"],
    [1000, "1.0 kB"],
    [1049, "1.0 kB"],
    [1050, "1.1 kB"],
    [999_949, "999.9 kB"],
    [999_950, "1000.0 kB"],
    [15_376_318_464, "15.4 GB"],
    [31_249_999, "31.2 MB"],
    [31_250_000, "31.3 MB"], // a half rounded up, as the back end does
    [2e12, "2.0 TB"],
    [4.25e12, "4.3 TB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
