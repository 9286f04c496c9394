import type { DriveRecord } from "@/bridge";
import { BurnProgress } from "@/components/burn-progress";
import { Button } from "@/components/button";
import { ErrorDetails } from "@/components/error-alert";
import { driveRowCaption, ejectText } from "@/lib/burn-text";
import { listedName } from "@/lib/drive-text";
import type { DriveRun, Job } from "@/lib/flash-job";
import { _, fill } from "@/lib/i18n";

const text = {
  list: _("Drives in this job"),
  progress: (drive: string) => fill(_("Write progress of {drive}"), { drive }),
  restore: _("Restore drive"),
  restoreName: (drive: string) => fill(_("Restore {drive}"), { drive }),
};

interface DriveRowsProps {
  job: Job;
  runs: DriveRun[];
  drives: DriveRecord[];
  busy: boolean;
  /** The first bar's id, for the screen to move the focus onto it. */
  progressId?: string;
  onRestore(devicePath: string): void;
}

/** A job of several drives, a row each: its name, progress bar, phase, speed and outcome, and
 *  once it has failed, Restore for it and the helper's line for its failure under "Details". */
export function DriveRows({ job, runs, drives, busy, progressId, onRestore }: DriveRowsProps) {
  return (
    <ul aria-label={text.list} data-slot="drive-rows" className="flex flex-col gap-4">
      {runs.map((run, i) => {
        const name = listedName(drives, run.devicePath);
        const label = fill(_("{drive} ({device})"), { drive: name, device: run.devicePath });
        return (
          <li key={run.devicePath} aria-label={label} className="flex flex-col gap-2">
            <div className="flex min-h-8 items-center justify-between gap-4">
              <p className="min-w-0 text-xs text-muted-foreground [overflow-wrap:anywhere]">
                <span className="text-sm font-medium text-foreground">{name}</span>
                {` · ${run.devicePath}`}
              </p>
              {run.outcome === "failed" && !busy && (
                <Button
                  variant="outline"
                  size="sm"
                  aria-label={text.restoreName(name)}
                  onClick={() => onRestore(run.devicePath)}
                >
                  {text.restore}
                </Button>
              )}
            </div>
            <BurnProgress
              id={i === 0 ? progressId : undefined}
              progress={run.progress}
              caption={driveRowCaption(job, run)}
              label={text.progress(label)}
            />
            {run.outcome === "failed" && <ErrorDetails details={run.failure?.raw ?? ""} />}
            {run.eject !== null && (
              <p className="text-xs text-foreground">{ejectText(run.eject)}</p>
            )}
          </li>
        );
      })}
    </ul>
  );
}
