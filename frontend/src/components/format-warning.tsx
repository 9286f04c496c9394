import type { ReactNode } from "react";
import { CheckBox } from "@/components/check-box";

const text = {
  incompatible: (format: string) => `Format incompatible (${format}) — must be FAT32.`,
  unknown: "unknown",
  reformat: "Reformat before flashing",
};

interface FormatWarningProps {
  /** The chosen drive's file system as the back end names it; "" when unknown. */
  format: string;
  reformat: boolean;
  onReformatChange(reformat: boolean): void;
  /** Shown under the warning (the last burn's error). */
  children?: ReactNode;
}

/** Says that the chosen drive is not FAT32 and offers to reformat it before flashing. */
export function FormatWarning({
  format,
  reformat,
  onReformatChange,
  children,
}: FormatWarningProps) {
  return (
    <div data-slot="format-warning" className="flex flex-col gap-2 border-t border-border pt-4">
      <div className="flex items-center gap-4">
        <p className="shrink-0 text-xs text-destructive">
          {text.incompatible(format || text.unknown)}
        </p>
        <CheckBox checked={reformat} onCheckedChange={onReformatChange}>
          {text.reformat}
        </CheckBox>
      </div>
      {children}
    </div>
  );
}
