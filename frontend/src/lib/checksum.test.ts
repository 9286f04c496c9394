import { describe, expect, it } from "vitest";
import { checksumVerdict, parseSha256, type ChecksumState } from "./checksum";

const HEX = "5f6a2ab9cb4f52bd24d2df4d38b1b0b2d1d6b8a0c5f0a33c7c3b6c1c1d2e3f40";

describe("parseSha256", () => {
  it.each([
    [HEX, HEX],
    [HEX.toUpperCase(), HEX],
    [`  ${HEX}\n`, HEX],
    [`${HEX}  debian.iso`, HEX],
    [`${HEX} *debian.iso\r\n`, HEX],
    [HEX.slice(1), null],
    [`${HEX}0`, null],
    [`${HEX.slice(0, 63)}g`, null],
    ["d41d8cd98f00b204e9800998ecf8427e", null], // MD5
    [`SHA256 (debian.iso) = ${HEX}`, null],
    ["", null],
  ])("%j reads as %s", (text, digest) => {
    expect(parseSha256(text)).toBe(digest);
  });
});

describe("checksumVerdict", () => {
  const base: ChecksumState = {
    imagePath: "/i/a.iso",
    published: null,
    pasted: "",
    actual: "",
    percent: null,
    error: "",
  };
  const other = "0".repeat(64);
  it.each<[string, Partial<ChecksumState>, ReturnType<typeof checksumVerdict>]>([
    ["while the sums files are read", { published: undefined }, { kind: "none" }],
    ["no sums file, nothing pasted", {}, { kind: "none" }],
    ["a pasted text that is no sum", { pasted: "abc", actual: HEX }, { kind: "none" }],
    [
      "published, computing",
      { published: { file: "S", expected: HEX }, percent: 7 },
      { kind: "checking", percent: 7 },
    ],
    [
      "published, same",
      { published: { file: "S", expected: HEX }, actual: HEX },
      { kind: "matches" },
    ],
    [
      "published, other",
      { published: { file: "S", expected: HEX }, actual: other },
      { kind: "mismatch" },
    ],
    ["pasted, same", { pasted: HEX.toUpperCase(), actual: HEX }, { kind: "matches" }],
    ["failed", { pasted: HEX, error: "denied" }, { kind: "failed", error: "denied" }],
  ])("%s", (_, change, verdict) => {
    expect(checksumVerdict({ ...base, ...change })).toEqual(verdict);
  });
});
