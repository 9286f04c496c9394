import { describe, expect, it } from "vitest";
import { fixtureLines, helperCodes } from "@/test/helper-error-lines";
import { failureText, groupedText, helperFailure, sentences, sizeText } from "./helper-errors";

describe("the helper's failure codes", () => {
  it("has a sentence for every code the helper has, and none for a code it has not", () => {
    expect(helperCodes.length).toBeGreaterThan(50);
    expect(Object.keys(sentences).sort()).toEqual([...helperCodes].sort());
  });

  it("has an example line of every code", () => {
    const seen = new Set(fixtureLines.map((line) => line.failure.code));
    expect(helperCodes.filter((code) => !seen.has(code))).toEqual([]);
  });

  it.each(fixtureLines.map((line) => [line.failure.code, line] as const))(
    "%s reads in English exactly as the helper's sentence",
    (_code, { sentence, failure }) => {
      expect(failureText("(fallback)", failure, "en")).toBe(sentence);
    },
  );

  it("falls back to the helper's sentence for what it cannot say", () => {
    const notUsb = fixtureLines.find((line) => line.failure.code === "not-usb")!.failure;
    const cases = [
      null,
      { ...notUsb, code: "" },
      { ...notUsb, code: "a-code-from-a-newer-helper" },
      { ...notUsb, code: "toString" },
      { ...notUsb, fields: {} }, // no drive
      { ...notUsb, fields: { ...notUsb.fields, holds: "something-new" } },
      { code: "verify-mismatch", raw: "", fields: { offset: "12x", drive: "a", image: "b" } },
      { code: "stopped-on-request", raw: "", fields: { during: "something-new" } },
      {
        code: "partition-used-by",
        raw: "",
        fields: { ...notUsb.fields, member: "m", mount: "", program: "p", use: "new" },
      },
    ];
    for (const failure of cases) {
      expect(failureText("the helper's words", failure, "en")).toBe("the helper's words");
    }
  });

  it("says sizes and offsets in the page's language", () => {
    const tooLarge = fixtureLines.find((line) => line.failure.code === "image-too-large")!;
    const german = failureText(tooLarge.sentence, tooLarge.failure, "de");
    expect(german).toContain("(4,2 GB)");
    expect(german).toContain("(4,0 GB)");
    expect(sizeText(4_000_000_001n, "de")).toBe("4,0 GB");
    expect(groupedText(1_234_567_890n, "de")).toBe("1.234.567.890");
    expect(groupedText(1_234_567_890n, "en")).toBe("1 234 567 890");
    // The helper's rounding: whole tenths, a half up; below 1 kB in bytes.
    expect(sizeText(4_249_999_999n, "en")).toBe("4.2 GB");
    expect(sizeText(4_250_000_000n, "en")).toBe("4.3 GB");
    expect(sizeText(999n, "en")).toBe("999 bytes");
    expect(sizeText(18_446_744_073_709_551_615n, "en")).toBe("18446744.1 TB");
  });

  it("takes the event's second value only in its form", () => {
    expect(
      helperFailure({ code: "not-usb", fields: { drive: "/dev/sdb", n: 1 }, raw: "ERROR:x" }),
    ).toEqual({ code: "not-usb", fields: { drive: "/dev/sdb" }, raw: "ERROR:x" });
    for (const value of [
      undefined,
      null,
      "x",
      { code: 1, fields: {}, raw: "" },
      { code: "", fields: [], raw: "" },
      { code: "", fields: {} },
    ]) {
      expect(helperFailure(value)).toBeNull();
    }
  });
});
