// @vitest-environment node
// The page is laid out for the reading direction of its language: in Arabic the whole layout is
// mirrored. That holds only while every side-dependent class and property is a logical one
// (`ms-`, `pe-`, `start-`, `end-`, `text-start`, `border-s`, `rounded-e` ...), which follow
// `<html dir>`; a physical one (`ml-`, `right-`, `text-left` ...) stays on its side in both.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = fileURLToPath(new URL("..", import.meta.url));
const thisFile = fileURLToPath(import.meta.url);

/** A Tailwind class that names the left or the right side, without its variants (`md:`,
 *  `hover:`, `rtl:`) and its `!`. Values are spelled out (`left-3`, `left-[2px]`, `left-1/2`) so
 *  that words such as "right-to-left" in a comment are not taken for classes. */
const physicalClass = new RegExp(
  "^-?(?:" +
    [
      "(?:scroll-)?[mp][lr]-(?:\\d|\\[|\\(|px\\b|auto\\b)",
      "(?:left|right)-(?:\\d|\\[|\\(|px\\b|full\\b|auto\\b)",
      "border-[lr](?:-|$)",
      "rounded-(?:[lr]|tl|tr|bl|br)(?:-|$)",
      "(?:text|float|clear)-(?:left|right)$",
      "origin-(?:top-|bottom-)?(?:left|right)$",
      "bg-(?:left|right)(?:-|$)",
      "translate-x-",
      "(?:space|divide)-x-reverse$",
    ].join("|") +
    ")",
);

function classOf(token: string): string {
  return token.replace(/^(?:[\w-]+:|\[[^\]]*\]:)*!?/, "");
}

/** CSS that names a side: `margin-left`, `left:`, `text-align: right`, `translateX(`. */
const physicalCss =
  /\b(?:margin|padding|border|inset|scroll-margin|scroll-padding)-(?:left|right)\b|(?:^|[\s;{])(?:left|right)\s*:|text-align\s*:\s*(?:left|right)\b|float\s*:\s*(?:left|right)\b|translateX\(/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(?:tsx?|css)$/.test(entry.name) && path !== thisFile ? [path] : [];
  });
}

/** Every physical class or property in `text`, as "line: token". */
function physicalIn(text: string, css: boolean): string[] {
  return text.split("\n").flatMap((line, i) => {
    const found = line
      .split(/[\s"'`{}()]+/)
      .filter((token) => physicalClass.test(classOf(token)))
      .map((token) => `${i + 1}: ${token}`);
    if (css && physicalCss.test(line)) found.push(`${i + 1}: ${line.trim()}`);
    return found;
  });
}

describe("side-dependent classes", () => {
  it.each([
    // Physical: each of these stays on its side in a right-to-left page.
    ["ml-2", true],
    ["-mr-1", true],
    ["pl-3", true],
    ["pr-[calc(1rem+2px)]", true],
    ["hover:pl-px", true],
    ["rtl:left-0", true],
    ["md:right-6", true],
    ["left-1/2", true],
    ["border-l-2", true],
    ["border-r", true],
    ["rounded-l-md", true],
    ["rounded-tr-sm", true],
    ["text-left", true],
    ["!text-right", true],
    ["float-left", true],
    ["origin-top-left", true],
    ["-translate-x-1/2", true],
    ["space-x-reverse", true],
    // Logical, or no side at all.
    ["ms-2", false],
    ["pe-8", false],
    ["ps-3", false],
    ["start-0", false],
    ["end-6", false],
    ["border-s-2", false],
    ["border-ring", false],
    ["border-red-500", false],
    ["rounded-lg", false],
    ["rounded-s-md", false],
    ["text-start", false],
    ["text-center", false],
    ["-translate-y-1/2", false],
    ["rtl:-scale-x-100", false],
    ["px-3", false],
    ["mx-auto", false],
    ["right-to-left", false],
    ["left", false],
  ])("%s is physical: %s", (token, physical) => {
    expect(physicalClass.test(classOf(token))).toBe(physical);
  });

  it.each([
    ["margin-left: 1px;", true],
    ["  right: 0;", true],
    ["text-align: left;", true],
    ["transform: translateX(4px);", true],
    ["margin-inline-start: 1px;", false],
    ["inset-inline-end: 0;", false],
    ["/* the bar fills from the right in Arabic */", false],
  ])("CSS %j is physical: %s", (line, physical) => {
    expect(physicalIn(line, true).length > 0).toBe(physical);
  });

  it("none is used in the page's sources", () => {
    const files = sources(src);
    expect(files.length).toBeGreaterThan(10);
    const found = files.flatMap((file) =>
      physicalIn(readFileSync(file, "utf8"), file.endsWith(".css")).map(
        (hit) => `${relative(src, file)}:${hit}`,
      ),
    );
    expect(found).toEqual([]);
  });
});
