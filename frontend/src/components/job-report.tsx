import type { DriveRecord } from "@/bridge";
import { BurnProgress } from "@/components/burn-progress";
import { Button } from "@/components/button";
import { ErrorAlert } from "@/components/error-alert";
import { SavedReport } from "@/components/save-image";
import {
  doingCaption,
  drivesSummary,
  ejectText,
  explainFailure,
  runCaption,
} from "@/lib/burn-text";
import { listedName } from "@/lib/drive-text";
import type { DriveRun, Job } from "@/lib/flash-job";
import { failureText } from "@/lib/helper-errors";
import { _, fill, formatNumber, ngettext } from "@/lib/i18n";

const text = {
  stopped: _("The burn was stopped."),
  stoppedNext: _("Flash it again, or restore the drive to use it as an empty FAT32 drive."),
  saveStopped: _("The save was stopped: the drive was not changed, and nothing was saved."),
  /** The progress bar's name, as the job goes. */
  readProgress: _("Read progress"),
  burnComplete: _("✓ Burn complete"),
  /** A restore's failure, as the back end words it, when the helper said why. */
  formatFailed: _("format failed: {reason}"),
  restored: _("✓ Drive restored: one empty FAT32 partition"),
  again: (n: number) =>
    ngettext("Flash the failed drive again", "Flash the failed drives again", n),
  /** What is said while a job runs: its phase (without the caption's trailing dots), and how
   *  far it is in quarters. */
  running: (doing: string, quarter: number) => {
    const phase = doing.replace(/(\.+|…)$/, "");
    return quarter > 0
      ? fill(_("{phase}: {quarter} percent"), { phase, quarter: formatNumber(quarter) })
      : phase;
  },
};

interface JobReportProps {
  job: Job;
  /** The drive's record in the running or last job; none before any. */
  run: DriveRun | undefined;
  /** The job is running. */
  busy: boolean;
}

/** How a drive's job goes, in the card: its progress and caption while it runs or once it has
 *  moved. */
export function JobProgress({
  job,
  run,
  busy,
  progressId,
}: JobReportProps & { progressId?: string }) {
  if (run === undefined) return null;
  if (!(busy || run.progress > 0 || run.outcome === "stopped")) return null;
  return (
    <BurnProgress
      id={progressId}
      label={job === "save" ? text.readProgress : undefined}
      progress={run.progress}
      caption={runCaption(job, run)}
    />
  );
}

/** A failed job's text in the alert that is always there, and for a burn or a save what it
 *  means. */
export function JobError({ job, run }: Omit<JobReportProps, "busy">) {
  let failed = run?.outcome === "failed" ? run.error : "";
  const reason = run !== undefined ? failureText(run.reason, run.failure) : "";
  if (job === "restore" && run?.failure && failed === `format failed: ${run.reason}`) {
    failed = fill(text.formatFailed, { reason });
  }
  return (
    <ErrorAlert
      text={failed}
      explanation={job !== "restore" ? explainFailure(failed, reason, job) : ""}
      details={failed !== "" ? (run?.failure?.raw ?? "") : ""}
    />
  );
}

/** After a stop, what the drive holds and what to do next (after a burn); in a polite region
 *  that is there (drawing nothing) before it, so that a screen reader hears it come. */
export function JobStopped({ job, run }: { job: Job; run: DriveRun | undefined }) {
  const said = job === "save" ? text.saveStopped : text.stopped;
  return (
    <div role="status" className="contents">
      {run?.outcome === "stopped" && (
        <div data-slot="stopped" className="flex flex-col gap-1 text-xs">
          <p className="text-destructive">
            {run.reason !== "" ? failureText(run.reason, run.failure) : said}
          </p>
          {job === "burn" && <p className="text-foreground">{text.stoppedNext}</p>}
        </div>
      )}
    </div>
  );
}

/** A job's success is shown once it has succeeded, a burn only once it reached 100 %. */
function succeeded(job: Job, run: DriveRun | undefined, busy: boolean): boolean {
  return !busy && run?.outcome === "succeeded" && (job === "restore" || run.progress === 100);
}

/** The line under the card once a job has succeeded, and what became of the drive when it was
 *  to be ejected, or where a save put its file, with the offer to flash it; in a polite region
 *  that is there (drawing nothing) before it. */
export function JobDone({
  job,
  run,
  busy,
  onFlash,
}: JobReportProps & { onFlash(path: string): void }) {
  if (job === "save" && run?.saved && succeeded(job, run, busy)) {
    return (
      <div role="status" className="contents">
        <SavedReport saved={run.saved} onFlash={onFlash} />
      </div>
    );
  }
  return (
    <div role="status" className="contents">
      {run !== undefined && job !== "save" && succeeded(job, run, busy) && (
        <div className="flex flex-col items-center gap-1">
          <p className="text-sm font-medium tracking-wide text-primary">
            {job === "restore" ? text.restored : text.burnComplete}
          </p>
          {run.eject !== null && <p className="text-xs text-foreground">{ejectText(run.eject)}</p>}
        </div>
      )}
    </div>
  );
}

/** What a screen reader hears of a running job, politely: each phase as it begins and every
 *  quarter of the way. How it ends is said where it is shown (JobDone, JobStopped, the error
 *  alert). */
function jobSaid(job: Job, run: DriveRun | undefined): string {
  if (run?.outcome !== "running") return "";
  const doing = doingCaption(job, run.phase);
  const quarter = Math.floor(Math.min(100, Math.max(0, run.progress)) / 25) * 25;
  return text.running(doing, quarter);
}

/** The screen's polite region for a running job, there from the start and changing its text as
 *  the job goes: a region that appears together with its text is often not heard. Not drawn. */
export function JobAnnouncer({ job, run }: Omit<JobReportProps, "busy">) {
  return (
    <p role="status" data-slot="job-status" className="sr-only">
      {jobSaid(job, run)}
    </p>
  );
}

interface DrivesDoneProps {
  runs: DriveRun[];
  drives: DriveRecord[];
  /** The job has ended with its drives' outcomes. */
  shown: boolean;
  onFlashAgain(devicePaths: string[]): void;
}

/** The line under the card once a job of several drives has ended: "✓ Burn complete" only
 *  when every drive succeeded, else how many were written and what failed, with the way to
 *  flash the failed ones again. In a polite region that is there (drawing nothing) before. */
export function DrivesDone({ runs, drives, shown, onFlashAgain }: DrivesDoneProps) {
  const failed = runs.filter((r) => r.outcome === "failed").map((r) => r.devicePath);
  const all = runs.every((r) => r.outcome === "succeeded");
  return (
    <div className="flex flex-col items-center gap-3">
      <div role="status" className="contents">
        {shown && (
          <p
            data-slot="drives-summary"
            className={
              all
                ? "text-sm font-medium tracking-wide text-primary"
                : "max-w-prose text-center text-sm text-pretty text-foreground"
            }
          >
            {all ? text.burnComplete : drivesSummary(runs, (path) => listedName(drives, path))}
          </p>
        )}
      </div>
      {shown && failed.length > 0 && (
        <Button variant="default" size="sm" onClick={() => onFlashAgain(failed)}>
          {text.again(failed.length)}
        </Button>
      )}
    </div>
  );
}
