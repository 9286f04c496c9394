// Every sentence the page says for a helper failure goes through the translation call: with a
// translation that writes every word in capitals, no word of the page's own is left in small
// letters; only the failure's values (paths, programs, the helper's own words) are.
import { describe, expect, it, vi } from "vitest";
import { fixtureLines } from "@/test/helper-error-lines";
import { failureText, untranslatedCodes } from "./helper-errors";

vi.mock("@/lib/i18n", async (original) => ({
  ...(await original<typeof import("@/lib/i18n")>()),
  _: (msgid: string) =>
    msgid.replace(/\{\w+\}|[^{}]+/g, (part) => (part.startsWith("{") ? part : part.toUpperCase())),
}));

describe("the helper's failures under a translation", () => {
  const translated = fixtureLines.filter((line) => !untranslatedCodes.has(line.failure.code));

  it.each(translated.map((line) => [line.failure.code, line] as const))(
    "%s is said in the translation's words",
    (_code, { sentence, failure }) => {
      let text = failureText(sentence, failure, "en");
      expect(text).not.toBe(sentence);
      const values = Object.values(failure.fields).sort((a, b) => b.length - a.length);
      for (const value of [...values, "kB", "bytes"]) {
        if (value !== "") text = text.split(value).join("");
      }
      expect(text).not.toMatch(/[a-z]/);
    },
  );
});
