import { describe, expect, it } from "vitest";
import { drive, partition } from "@/test/fake-shell";
import { hasPartitionTable, suggestedImageName } from "./save-name";

const day = new Date(2027, 0, 3, 23, 59); // local time: the user's day

describe("suggestedImageName", () => {
  it.each([
    ["maker and product", drive(), "SanDisk-Ultra-2027-01-03.img.zst"],
    ["no maker", drive({ manufacturer: "" }), "Ultra-2027-01-03.img.zst"],
    [
      "no product: the kernel name",
      drive({ manufacturer: "", product: "" }),
      "sdb-2027-01-03.img.zst",
    ],
    [
      "slashes, runs of blanks and a leading dot",
      drive({ manufacturer: " .Acme/Corp", product: "Mega  Stick\t2" }),
      "Acme-Corp-Mega-Stick-2-2027-01-03.img.zst",
    ],
    [
      "a name of slashes only",
      drive({ manufacturer: "", product: "//" }),
      "Drive-2027-01-03.img.zst",
    ],
    ["no record", undefined, "Drive-2027-01-03.img.zst"],
  ])("%s", (_what, record, name) => {
    expect(suggestedImageName(record, day)).toBe(name);
  });
});

describe("hasPartitionTable", () => {
  it.each([
    ["a partition", drive(), true],
    ["nothing", drive({ format: "" }), false],
    [
      "a file system over the whole drive",
      drive({ partitions: [partition({ name: "sdb", partType: "" })] }),
      false,
    ],
    ["contents unknown", drive({ contentsKnown: false }), false],
    ["no record", undefined, false],
  ])("%s: %s", (_what, record, has) => {
    expect(hasPartitionTable(record)).toBe(has);
  });
});
