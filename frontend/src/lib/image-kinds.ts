// Which file names the Flash screen takes for disk images. The file dialog's "Disk images"
// filter offers the same names (app/image_kinds.cpp); the helper tells an image's format by its
// first bytes, so a name is only the user's hint, and any other file may still be flashed.
import { _ } from "@/lib/i18n";
import { baseName } from "@/lib/utils";

/** The kinds in words, for the line under a file named otherwise. */
export const IMAGE_KINDS_TEXT = _(".iso, .img, .raw, .bin, optionally compressed, or .zip");

const IMAGE_NAME = /^.+\.((iso|img|raw|bin)(\.(xz|gz|zst|bz2))?|zip)$/i;

/** Whether `name` (a file name or a path) ends as a disk image does: ".iso", ".img", ".raw" or
 *  ".bin", each plain or followed by ".xz", ".gz", ".zst" or ".bz2", or ".zip"; letters in any
 *  case. A name that is only the ending (".iso") is not an image's. */
export function isDiskImageName(name: string): boolean {
  return IMAGE_NAME.test(baseName(name));
}

/** The file a drop of several chooses: the first named as a disk image, else the first. */
export function chooseDropped(paths: string[]): string | undefined {
  return paths.find(isDiskImageName) ?? paths[0];
}
