import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The theme adds a "display" type size; tailwind-merge must know it is a font size
// and not a colour, or `text-display` and `text-primary` would cancel each other.
const twMerge = extendTailwindMerge({
  extend: { theme: { text: ["display"] } },
});

/** Joins class names; where two Tailwind classes conflict, the later one wins. */
export function cn(...inputs: ClassValue[]) {
  return twMerge(clsx(inputs));
}

/** The small upper-case caption above each of the Flash screen's fields. */
export const fieldLabelClass = "text-xs font-medium uppercase tracking-wider text-muted-foreground";

/** The last part of a path: the file's name. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Whether a file's name is one of the disk images the helper writes: `.iso`, `.img`, `.raw` or
 *  `.bin`, plain or compressed with `.xz`, `.gz`, `.zst` or `.bz2`, or a `.zip`. (The helper
 *  tells the format by the file's bytes; the name only keeps other files from being chosen.) */
export function isDiskImageName(name: string): boolean {
  return /\.(?:(?:iso|img|raw|bin)(?:\.(?:xz|gz|zst|bz2))?|zip)$/.test(name);
}
