import { afterEach, describe, expect, it } from "vitest";
import { _, fill, formatNumber, formatSize, ngettext, setCatalogue } from "@/lib/i18n";

const POLISH =
  "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);";

afterEach(() => setCatalogue("en", null));

describe("the page's texts in a language", () => {
  it("are the catalogue's where it has them, the English source elsewhere", () => {
    setCatalogue("pl", {
      pluralForms: POLISH,
      messages: {
        Stop: ["Zatrzymaj"],
        Clear: [""],
        "{n} drive": ["{n} dysk", "{n} dyski", "{n} dysków"],
        "{n} image": ["{n} obraz", ""],
      },
    });
    expect(_("Stop")).toBe("Zatrzymaj");
    expect(_("Clear")).toBe("Clear");
    expect(_("Flash")).toBe("Flash");
    const drives = (n: number) => fill(ngettext("{n} drive", "{n} drives", n), { n });
    expect([1, 2, 5, 22].map(drives)).toEqual(["1 dysk", "2 dyski", "5 dysków", "22 dyski"]);
    // A form left empty falls back to English's.
    expect(ngettext("{n} image", "{n} images", 5)).toBe("{n} images");
  });

  it("are English's without a catalogue", () => {
    expect(ngettext("{n} drive", "{n} drives", 1)).toBe("{n} drive");
    expect(ngettext("{n} drive", "{n} drives", 0)).toBe("{n} drives");
  });
});

describe("numbers and sizes", () => {
  it.each([
    ["en", "15.4 GB", "15.4 GB", 1234.5, "1234.5"],
    ["de", "15.4 GB", "15,4 GB", 1234.5, "1234,5"],
    ["fr", "0.5 GB", "0,5 GB", 42, "42"],
    ["de", "512 MB", "512 MB", 0, "0"],
    ["de", "15.40 GB", "15,40 GB", 0.25, "0,25"],
    ["de", "unknown", "unknown", 100, "100"],
  ])("in %s: %s reads %s", (lang, size, shown, value, number) => {
    setCatalogue(lang, null);
    expect(formatSize(size)).toBe(shown);
    expect(formatNumber(value)).toBe(number);
  });
});
