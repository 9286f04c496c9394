// The chosen image against its published SHA-256: the state the Flash screen keeps (useChecksum
// drives it), what it comes to, a pasted sum read, and the question Flash asks when the image
// does not match.
import type { PublishedSum } from "@/bridge";
import type { EraseNotice } from "@/lib/drive-text";
import { _, fill, formatNumber } from "@/lib/i18n";
import { baseName } from "@/lib/utils";

/** The chosen image against its published SHA-256: the sums file beside it or a pasted sum. */
export interface ChecksumState {
  /** The image this state is about; "" for none. */
  imagePath: string;
  /** What the sums files beside it say: undefined while asked, null when none names it. */
  published: PublishedSum | null | undefined;
  /** The paste field's text (offered when no sums file names the image). */
  pasted: string;
  /** The image file's own SHA-256 once computed; "" before. */
  actual: string;
  /** Percent of the file read while its SHA-256 is computed; null otherwise. */
  percent: number | null;
  /** Why the SHA-256 could not be computed; "" when it was not tried or could be. */
  error: string;
}

/** How the check stands, as the screen shows it. */
export type ChecksumVerdict =
  | { kind: "none" } // no image, the sums files still being read, or nothing to compare with
  | { kind: "checking"; percent: number }
  | { kind: "matches" }
  | { kind: "mismatch" }
  | { kind: "failed"; error: string };

/** A pasted sum that is no SHA-256 while no sums file was found to compare with: the image
 *  would go unchecked. */
export function pastedInvalid(state: ChecksumState): boolean {
  return (
    state.imagePath !== "" &&
    state.published === null &&
    state.pasted.trim() !== "" &&
    parseSha256(state.pasted) === null
  );
}

/** The digest the image is compared with: the published one, else a valid pasted one; "". */
export function expectedSum(state: ChecksumState): string {
  if (state.published) return state.published.expected;
  if (state.published === null) return parseSha256(state.pasted) ?? "";
  return "";
}

/** What the check comes to: a match or not once the file's SHA-256 is known. */
export function checksumVerdict(state: ChecksumState): ChecksumVerdict {
  const expected = expectedSum(state);
  if (expected === "") return { kind: "none" };
  if (state.error !== "") return { kind: "failed", error: state.error };
  if (state.actual !== "") return { kind: state.actual === expected ? "matches" : "mismatch" };
  return { kind: "checking", percent: state.percent ?? 0 };
}

/** The SHA-256 in `text` as 64 lower-case hexadecimal digits, or null. Takes a digest alone or
 *  the first word of a pasted sums line ("HEX  name"), around any blanks; letters in any case. */
export function parseSha256(text: string): string | null {
  const first = text.trim().split(/\s+/)[0] ?? "";
  return /^[0-9a-fA-F]{64}$/.test(first) ? first.toLowerCase() : null;
}

/** Where the sum compared with comes from: "SHA256SUMS", or "the pasted SHA-256". */
export function sumSource(state: ChecksumState): string {
  return state.published ? state.published.file : _("the pasted SHA-256");
}

/** The question before flashing an image that does not match its sum, or whose check is not
 *  finished; null when there is nothing to ask. */
export function checksumNotice(state: ChecksumState, verdict: ChecksumVerdict): EraseNotice | null {
  const image = baseName(state.imagePath);
  if (verdict.kind === "mismatch") {
    return {
      title: _("Flash an image that does not match its published SHA-256?"),
      device: image,
      contents: fill(
        _(
          "{source} gives {expected}; this file's SHA-256 is {actual}. The download may be damaged or altered.",
        ),
        { source: sumSource(state), expected: expectedSum(state), actual: state.actual },
      ),
      warnings: [],
    };
  }
  if (verdict.kind === "checking") {
    return {
      title: _("Flash before the SHA-256 check has finished?"),
      device: image,
      contents: fill(
        _(
          "The image is still being compared with {source} ({percent}%). Flashing now writes it unchecked.",
        ),
        { source: sumSource(state), percent: formatNumber(verdict.percent) },
      ),
      warnings: [],
    };
  }
  return null;
}
