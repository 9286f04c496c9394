import { useId } from "react";
import { _, fill, formatNumber } from "@/lib/i18n";

const text = {
  label: _("Write progress"),
  percent: (progress: number) => fill(_("{percent}%"), { percent: formatNumber(progress) }),
  /** What a screen reader says of the bar: the figure, then what the job is doing. */
  value: (progress: number, caption: string) =>
    fill(_("{percent}%, {caption}"), { percent: formatNumber(progress), caption }),
};

interface BurnProgressProps {
  /** The bar's id, for the screen to move the focus onto it. */
  id?: string;
  /** Percent written, as the back end reports it; the bar is clamped to 0–100. */
  progress: number;
  /** The line's start: what the burn is doing, or how it ended. */
  caption: string;
  /** The bar's name; "Write progress" unless given (one drive's of several, a save's). */
  label?: string;
}

/** The progress bar with its caption and figure below it; the bar names its value in words and
 *  is described by the caption. It takes the focus when the screen gives it (tabindex -1): the
 *  place to hear how a job goes, which no Tab reaches. */
export function BurnProgress({ id, progress, caption, label = text.label }: BurnProgressProps) {
  const captionId = `${useId()}-caption`;
  const width = Math.min(100, Math.max(0, progress));
  return (
    <div data-slot="progress" className="flex flex-col gap-2">
      <div
        id={id}
        role="progressbar"
        tabIndex={-1}
        aria-label={label}
        aria-describedby={captionId}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={width}
        aria-valuetext={text.value(width, caption)}
        className="h-1.5 w-full overflow-hidden rounded-full bg-border focus-ring"
      >
        <div
          className="h-1.5 rounded-full bg-primary transition-[width] duration-300"
          style={{ width: `${width}%` }}
        />
      </div>
      {/* Paragraphs, not bare spans: WebKitGTK's accessibility tree leaves out text in spans
          here, and a screen reader would never hear the phase or that a burn was stopped. */}
      <div className="flex justify-between gap-4 text-xs text-muted-foreground">
        <p id={captionId}>{caption}</p>
        <p>{text.percent(progress)}</p>
      </div>
    </div>
  );
}
