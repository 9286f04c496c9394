// Sizes as the back end writes them (base/text.h's sizeText, whose rule this follows): decimal
// units, one decimal rounded to nearest, a half up; bytes below 1 kB.
import { _, fill, ngettext } from "@/lib/i18n";

const UNITS: [number, string][] = [
  [1e12, "TB"],
  [1e9, "GB"],
  [1e6, "MB"],
  [1e3, "kB"],
];

/** "4.2 GB", "67.1 MB", "512 bytes". */
export function sizeText(bytes: number): string {
  for (const [size, unit] of UNITS) {
    if (bytes >= size) {
      const tenths = Math.floor(bytes / (size / 10) + 0.5);
      return fill(_("{amount} {unit}"), {
        amount: `${Math.floor(tenths / 10)}.${tenths % 10}`,
        unit,
      });
    }
  }
  const whole = Math.max(0, Math.floor(bytes));
  return fill(ngettext("{n} byte", "{n} bytes", whole), { n: whole });
}

/** "31.2 MB/s". */
export function speedText(bytesPerSecond: number): string {
  return fill(_("{size}/s"), { size: sizeText(bytesPerSecond) });
}
