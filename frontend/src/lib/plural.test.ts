import { describe, expect, it } from "vitest";
import { parsePlural, pluralRule } from "@/lib/plural";

describe("pluralRule", () => {
  // The rules of the catalogues' headers, against forms worked out by hand.
  it.each([
    ["nplurals=2; plural=(n != 1);", [0, 1, 2, 11], [1, 0, 1, 1]],
    ["nplurals=2; plural=(n > 1);", [0, 1, 2], [0, 0, 1]],
    ["nplurals=1; plural=0;", [0, 1, 5], [0, 0, 0]],
    [
      "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
      [0, 1, 2, 4, 5, 12, 21, 22, 25, 112, 122],
      [2, 0, 1, 1, 2, 2, 2, 1, 2, 2, 1],
    ],
    [
      "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5);",
      [0, 1, 2, 3, 10, 11, 99, 100, 102, 103],
      [0, 1, 2, 3, 3, 4, 4, 5, 5, 3],
    ],
  ])("%s", (header, counts, forms) => {
    const rule = pluralRule(header);
    expect(counts.map((n) => rule.index(n))).toEqual(forms);
  });

  it("takes English's rule without a header, and the first form for an index out of range", () => {
    expect([0, 1, 2].map(pluralRule(undefined).index)).toEqual([1, 0, 1]);
    expect(pluralRule("nplurals=2; plural=n;").index(7)).toBe(0);
  });

  it("evaluates C's precedence: && before ||, comparison before &&, ?: to the right", () => {
    expect(parsePlural("1 || 0 && 0")(0)).toBe(1);
    expect(parsePlural("n == 1 ? 10 : n == 2 ? 20 : 30")(2)).toBe(20);
    expect(parsePlural("!(n % 10) + 2 * 3 - n / 2")(4)).toBe(4);
  });

  it("refuses anything outside gettext's expressions, and never runs it", () => {
    for (const bad of [
      "alert(1)",
      "n; globalThis.x = 1",
      "constructor",
      "n ? 1",
      "(n",
      "n n",
      "n % 0",
      "",
    ]) {
      expect(() => parsePlural(bad)(3), bad).toThrow(/plural expression/);
    }
    expect(() => pluralRule("plural=n;")).toThrow(/nplurals/);
  });
});
