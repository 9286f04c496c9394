// The helper's failure lines of tests/i18n/helper-errors.txt (one or more a code, as the helper
// prints them), read as the back end reads them, and the code list of helper/error_codes.h.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { cwd } from "node:process";
import type { HelperFailure } from "@/lib/helper-errors";

// The tests run in frontend/.
const root = resolve(cwd(), "..");
const header = readFileSync(resolve(root, "helper/error_codes.h"), "utf8");
const fixture = readFileSync(resolve(root, "tests/i18n/helper-errors.txt"), "utf8");

export interface FixtureLine {
  /** The helper's English sentence, before the TAB. */
  sentence: string;
  failure: HelperFailure;
}

/** `text` with each %XX turned back into its byte, read as UTF-8. */
function unescape(text: string): string {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "%") {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i));
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

export const fixtureLines: FixtureLine[] = fixture
  .split("\n")
  .filter((line) => line.startsWith("ERROR:") || line.startsWith("EJECT:failed "))
  .map((raw) => {
    const [head, tail] = raw.split("\t");
    const sentence = head.startsWith("ERROR:") ? head.slice(6) : head.slice(13);
    const fields: Record<string, string> = {};
    let code = "";
    for (const pair of tail.split(" ")) {
      const at = pair.indexOf("=");
      const name = pair.slice(0, at);
      const value = unescape(pair.slice(at + 1));
      if (name === "code") code = value;
      else fields[name] = value;
    }
    return { sentence, failure: { code, fields, raw } };
  });

/** Every code the helper has, from its one list. */
export const helperCodes: string[] = [...header.matchAll(/^\s*X\(\w+, "([a-z0-9-]+)"\)/gm)].map(
  (m) => m[1],
);
