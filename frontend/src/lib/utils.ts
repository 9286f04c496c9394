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

/** The small upper-case caption above each of the Flash screen's fields. The capitals are the
 *  style's alone, but the accessibility tree takes the text as drawn ("USB DEVICE"): a caption
 *  is hidden from it, and its field is named by the caption's words (aria-label). */
export const fieldLabelClass = "text-xs font-medium uppercase tracking-wider text-muted-foreground";

/** The last part of a path: the file's name. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
