// The words the Flash screen uses for its jobs: what a burn, a restore or a save is doing, how
// fast and how long is left, what became of the drive, and why a job failed when the back end's
// error text alone does not say.
import type { DriveRun, EjectResult, Job } from "@/lib/flash-job";
import { failureText } from "@/lib/helper-errors";
import { _, fill, formatNumber, ngettext } from "@/lib/i18n";
import { speedText } from "@/lib/size-text";

/** The caption for a burn's phase word; "Writing..." for none or an unknown one. */
export function phaseCaption(phase: string): string {
  switch (phase) {
    case "check":
      return _("Checking image...");
    case "format":
      return _("Formatting...");
    case "split":
      return _("Splitting install.wim...");
    case "copy":
      return _("Copying files...");
    case "verify":
      return _("Verifying...");
    case "eject":
      return _("Ejecting...");
    default:
      return _("Writing...");
  }
}

/** The caption for a restore's phase word; "Restoring..." for none or an unknown one. */
export function restoreCaption(phase: string): string {
  switch (phase) {
    case "wipe":
      return _("Wiping...");
    case "filesystem":
      return _("Creating the FAT32 file system...");
    case "table":
      return _("Writing the partition table...");
    case "eject":
      return _("Ejecting...");
    default:
      return _("Restoring...");
  }
}

/** The caption for a save's phase word; reading for none or an unknown one. */
export function saveCaption(phase: string): string {
  return phase === "verify" ? _("Checking the image...") : _("Reading the drive...");
}

/** What a running job is doing: its phase's caption, as a burn's, a restore's or a save's. */
export function doingCaption(job: Job, phase: string): string {
  if (job === "save") return saveCaption(phase);
  return job === "restore" ? restoreCaption(phase) : phaseCaption(phase);
}

/** The progress line's left side for one drive of a `job`: how it ended, or what it is doing
 *  and how long is left. Progress from a job this screen did not start reads as running until
 *  a call made here has returned. */
export function runCaption(
  job: Job,
  run: Pick<DriveRun, "outcome" | "phase" | "secondsLeft"> &
    Partial<Pick<DriveRun, "bytesPerSecond">>,
): string {
  switch (run.outcome) {
    case "succeeded":
      if (job === "save") return _("Saved");
      return job === "restore" ? _("Restored") : _("Complete");
    case "failed":
      return _("Failed");
    case "stopped":
      return _("Stopped");
    case "running": {
      const doing = doingCaption(job, run.phase);
      const bytesPerSecond = run.bytesPerSecond ?? 0;
      if (bytesPerSecond > 0) {
        const speed = speedText(bytesPerSecond);
        return run.secondsLeft === null
          ? fill(_("{doing} {speed}"), { doing, speed })
          : fill(_("{doing} {speed}, {left}"), {
              doing,
              speed,
              left: timeLeftText(run.secondsLeft),
            });
      }
      return run.secondsLeft === null
        ? doing
        : fill(_("{doing} {timeLeft}"), { doing, timeLeft: timeLeftText(run.secondsLeft) });
    }
  }
}

/** What became of the drive after a job asked to eject it. */
export function ejectText(result: EjectResult): string {
  return result.ejected
    ? _("The drive was ejected: it can be unplugged.")
    : fill(_("Done. The drive could not be ejected: {reason}"), {
        reason: failureText(result.reason, result.failure),
      });
}

/** "about 40 s left" under a minute (in steps of 5 s), whole minutes above, hours and
 *  minutes from an hour on. */
export function timeLeftText(seconds: number): string {
  if (seconds < 55) {
    const s = Math.max(5, Math.ceil(seconds / 5) * 5);
    return fill(_("about {s} s left"), { s: formatNumber(s) });
  }
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return fill(_("about {min} min left"), { min: formatNumber(minutes) });
  const h = formatNumber(Math.floor(minutes / 60));
  const rest = minutes % 60;
  return rest > 0
    ? fill(_("about {h} h {min} min left"), { h, min: formatNumber(rest) })
    : fill(_("about {h} h left"), { h });
}

/** The plain sentence under a failed burn's error text: the helper's own reason when it gave
 *  one, otherwise what the failures the helper cannot report mean; "" when there is none. */
export function explainFailure(error: string, reason: string, job: Job = "burn"): string {
  if (reason !== "") return reason;
  if (error === "exit status 126") {
    return job === "save"
      ? _("The authorisation was dismissed. Nothing was saved.")
      : _("The authorisation was dismissed. Nothing was written.");
  }
  if (error === "exit status 127") {
    return _("Not authorised, or the helper is not installed at /usr/local/bin/vantelio-helper.");
  }
  if (error.startsWith("failed to start helper: pkexec")) return _("pkexec is not installed.");
  if (error.startsWith("signal: ")) {
    return job === "save"
      ? _("The helper was stopped before it finished; the drive was not changed.")
      : _("The helper was stopped before it finished; the drive may hold a partial image.");
  }
  return "";
}

/** The caption of one drive's row in a job of several: how it ended ("Failed: " and why), or
 *  what it is doing, its speed and how long is left. */
export function driveRowCaption(job: Job, run: DriveRun): string {
  if (run.outcome === "failed") {
    const why = driveFailure(run);
    return why !== "" ? fill(_("Failed: {reason}"), { reason: why }) : runCaption(job, run);
  }
  return runCaption(job, run);
}

/** Why one drive of a job of several failed, in the page's language when the helper gave its
 *  sentence a code; else its error text. */
function driveFailure(run: DriveRun): string {
  return run.reason !== "" ? failureText(run.reason, run.failure) : run.error;
}

/** The line after a job of several drives that did not all succeed: "2 of 3 written;
 *  SanDisk Ultra failed: …", "1 of 3 written; 2 drives failed", or, when some were stopped
 *  and none failed, "1 of 3 written; the others were stopped" ("The burn was stopped." when
 *  none was written). `nameOf` names a drive. */
export function drivesSummary(runs: DriveRun[], nameOf: (devicePath: string) => string): string {
  const done = runs.filter((r) => r.outcome === "succeeded").length;
  const failed = runs.filter((r) => r.outcome === "failed");
  const values = { n: done, total: runs.length };
  if (failed.length === 1) {
    const [one] = failed;
    const reason = driveFailure(one);
    return fill(
      ngettext(
        "{n} of {total} written; {drive} failed: {reason}",
        "{n} of {total} written; {drive} failed: {reason}",
        done,
      ),
      { ...values, drive: nameOf(one.devicePath), reason },
    );
  }
  if (failed.length > 1) {
    return fill(
      ngettext(
        "{n} of {total} written; {failed} drive failed",
        "{n} of {total} written; {failed} drives failed",
        failed.length,
      ),
      { ...values, failed: failed.length },
    );
  }
  if (done === 0) return _("The burn was stopped.");
  return fill(
    ngettext(
      "{n} of {total} written; the others were stopped",
      "{n} of {total} written; the others were stopped",
      done,
    ),
    values,
  );
}
