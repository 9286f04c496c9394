import { BurnProgress } from "@/components/burn-progress";
import { ejectText, runCaption } from "@/lib/burn-text";
import type { DriveRun, Job } from "@/lib/flash-job";

const text = {
  stopped: "The burn was stopped.",
  stoppedNext: "Flash it again, or restore the drive to use it as an empty FAT32 drive.",
  burnComplete: "✓ Burn complete",
  restored: "✓ Drive restored: one empty FAT32 partition",
};

interface JobReportProps {
  job: Job;
  /** The drive's record in the running or last job; none before any. */
  run: DriveRun | undefined;
  /** The job is running. */
  busy: boolean;
}

/** How a drive's job goes, in the card: its progress and caption while it runs or once it has
 *  moved, and after a stop what the drive holds and what to do next. */
export function JobProgress({ job, run, busy }: JobReportProps) {
  if (run === undefined) return null;
  const stopped = run.outcome === "stopped";
  return (
    <>
      {(busy || run.progress > 0 || stopped) && (
        <BurnProgress progress={run.progress} caption={runCaption(job, run)} />
      )}
      {stopped && (
        <div data-slot="stopped" role="status" className="flex flex-col gap-1 text-xs">
          <p className="text-destructive">{run.reason !== "" ? run.reason : text.stopped}</p>
          <p className="text-foreground">{text.stoppedNext}</p>
        </div>
      )}
    </>
  );
}

/** The line under the card once a job has succeeded (a burn only once it reached 100 %), and
 *  what became of the drive when it was to be ejected. */
export function JobDone({ job, run, busy }: JobReportProps) {
  if (busy || run?.outcome !== "succeeded" || (job === "burn" && run.progress !== 100)) {
    return null;
  }
  return (
    <div className="flex flex-col items-center gap-1">
      <p className="text-sm font-medium tracking-wide text-primary">
        {job === "restore" ? text.restored : text.burnComplete}
      </p>
      {run.eject !== null && (
        <p role="status" className="text-xs text-foreground">
          {ejectText(run.eject)}
        </p>
      )}
    </div>
  );
}
