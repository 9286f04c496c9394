const text = {
  label: "Write progress",
  percent: (progress: number) => `${progress}%`,
};

interface BurnProgressProps {
  /** Percent written, as the back end reports it; the bar is clamped to 0–100. */
  progress: number;
  /** The line's left side: what the burn is doing, or how it ended. */
  caption: string;
}

/** The progress bar with its caption and figure below it. */
export function BurnProgress({ progress, caption }: BurnProgressProps) {
  const width = Math.min(100, Math.max(0, progress));
  return (
    <div data-slot="progress" className="flex flex-col gap-2">
      <div
        role="progressbar"
        aria-label={text.label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={width}
        className="h-1.5 w-full overflow-hidden rounded-full bg-border"
      >
        <div
          className="h-1.5 rounded-full bg-primary transition-[width] duration-300"
          style={{ width: `${width}%` }}
        />
      </div>
      {/* Paragraphs, not bare spans: WebKitGTK's accessibility tree leaves out text in spans
          here, and a screen reader would never hear the phase or that a burn was stopped. */}
      <div className="flex justify-between text-xs text-muted-foreground">
        <p>{caption}</p>
        <p>{text.percent(progress)}</p>
      </div>
    </div>
  );
}
