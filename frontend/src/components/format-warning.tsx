import type { ReactNode } from "react";
import { CheckBox } from "@/components/check-box";
import { _, fill } from "@/lib/i18n";

const text = {
  incompatible: (format: string) =>
    fill(_("Format incompatible ({format}) — must be FAT32."), { format }),
  unknown: _("unknown"),
  reformat: _("Reformat before flashing"),
};

interface FormatWarningProps {
  /** The chosen drive is not FAT32 (and the image is no Windows installer): the warning is
   *  drawn. Its polite region is there either way, so that a screen reader hears it appear. */
  shown: boolean;
  /** The warning's id, for Flash to be described by it. */
  id?: string;
  /** The chosen drive's file system as the back end names it; "" when unknown. */
  format: string;
  reformat: boolean;
  onReformatChange(reformat: boolean): void;
  /** Shown under the warning (the last burn's error). */
  children?: ReactNode;
}

/** Says that the chosen drive is not FAT32 and offers to reformat it before flashing. */
export function FormatWarning({
  shown,
  id,
  format,
  reformat,
  onReformatChange,
  children,
}: FormatWarningProps) {
  return (
    <div role="status" className="contents">
      {shown && (
        <div data-slot="format-warning" className="flex flex-col gap-2 border-t border-border pt-4">
          {/* Neither shrinks; in a narrow window the box goes under the warning, and the
              warning wraps rather than push the page sideways. */}
          <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
            <p id={id} className="max-w-full shrink-0 text-xs text-destructive">
              {text.incompatible(format || text.unknown)}
            </p>
            <CheckBox checked={reformat} onCheckedChange={onReformatChange}>
              {text.reformat}
            </CheckBox>
          </div>
          {children}
        </div>
      )}
    </div>
  );
}
