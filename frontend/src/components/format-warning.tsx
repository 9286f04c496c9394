import type { ReactNode } from "react";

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
          Format incompatible ({format || "unknown"}) — must be FAT32.
        </p>
        <label className="flex shrink-0 cursor-pointer items-center gap-2 text-xs text-muted-foreground">
          <input
            type="checkbox"
            className="cursor-pointer accent-primary focus-ring"
            checked={reformat}
            onChange={(e) => onReformatChange(e.target.checked)}
          />
          Reformat before flashing
        </label>
      </div>
      {children}
    </div>
  );
}
