// Sizes as the back end writes them: decimal units, one decimal rounded to nearest, a half up;
// bytes below 1 kB; the number in the page's language (helper-errors' sizeText, one copy for the
// helper's sentences and the page's own figures).
import { sizeText as byteSizeText } from "@/lib/helper-errors";
import { _, fill } from "@/lib/i18n";

/** "4.2 GB", "67.1 MB", "512 bytes". */
export function sizeText(bytes: number): string {
  return byteSizeText(BigInt(Math.max(0, Math.round(bytes))));
}

/** "31.2 MB/s". */
export function speedText(bytesPerSecond: number): string {
  return fill(_("{size}/s"), { size: sizeText(bytesPerSecond) });
}
