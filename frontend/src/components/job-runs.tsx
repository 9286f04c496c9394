import type { DriveRecord } from "@/bridge";
import { DriveRows } from "@/components/drive-rows";
import {
  DrivesDone,
  JobAnnouncer,
  JobDone,
  JobError,
  JobProgress,
  JobStopped,
} from "@/components/job-report";
import type { ReportView } from "@/lib/flash-job";

/** The job's report in the card: a row for each drive of a job of several, else the drive's
 *  progress and what a stop left on it. A job of several drives refused as a whole has no
 *  rows: its alert says why. */
export function JobRuns({
  view,
  drives,
  progressId,
  onRestore,
}: {
  view: ReportView;
  drives: DriveRecord[];
  progressId: string;
  onRestore(devicePath: string): void;
}) {
  const { job, run, busy } = view;
  if (view.several) {
    if (view.refused) return null;
    return (
      <DriveRows
        job={job}
        runs={view.runs}
        drives={drives}
        busy={busy}
        progressId={progressId}
        onRestore={onRestore}
      />
    );
  }
  return (
    <>
      <JobProgress job={job} run={run} busy={busy} progressId={progressId} />
      <JobStopped job={job} run={run} />
    </>
  );
}

/** The job's alert: a job of several drives tells each drive's failure in its row, and the
 *  alert holds only a failure of the whole job. */
export function JobAlert({ view }: { view: ReportView }) {
  return <JobError job={view.job} run={view.several && !view.refused ? undefined : view.run} />;
}

/** Under the card: how the job ended (for several drives, the summary and the way to flash the
 *  failed ones again), and the polite region a screen reader hears the job in as it runs. */
export function JobEnd({
  view,
  drives,
  onFlashAgain,
  onFlash,
}: {
  view: ReportView;
  drives: DriveRecord[];
  onFlashAgain(devicePaths: string[]): void;
  onFlash(imagePath: string): void;
}) {
  return (
    <>
      {view.several ? (
        <DrivesDone
          runs={view.runs}
          drives={drives}
          shown={view.ended && !view.refused}
          onFlashAgain={onFlashAgain}
        />
      ) : (
        <JobDone job={view.job} run={view.run} busy={view.busy} onFlash={onFlash} />
      )}
      <JobAnnouncer job={view.job} run={view.heard} />
    </>
  );
}
