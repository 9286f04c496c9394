// The words the Flash screen uses for its jobs: what a burn or a restore is doing, how long
// is left, what became of the drive, and why a job failed when the back end's error text
// alone does not say.
import type { DriveRun, Job } from "@/lib/flash-job";
import { _, fill, formatNumber } from "@/lib/i18n";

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

/** What a running job is doing: its phase's caption, as a burn's or a restore's. */
export function doingCaption(job: Job, phase: string): string {
  return job === "restore" ? restoreCaption(phase) : phaseCaption(phase);
}

/** The progress line's left side for one drive of a `job`: how it ended, or what it is doing
 *  and how long is left. Progress from a job this screen did not start reads as running until
 *  a call made here has returned. */
export function runCaption(
  job: Job,
  run: Pick<DriveRun, "outcome" | "phase" | "secondsLeft">,
): string {
  switch (run.outcome) {
    case "succeeded":
      return job === "restore" ? _("Restored") : _("Complete");
    case "failed":
      return _("Failed");
    case "stopped":
      return _("Stopped");
    case "running": {
      const doing = doingCaption(job, run.phase);
      return run.secondsLeft === null
        ? doing
        : fill(_("{doing} {timeLeft}"), { doing, timeLeft: timeLeftText(run.secondsLeft) });
    }
  }
}

/** What became of the drive after a job asked to eject it. */
export function ejectText(result: { ejected: boolean; reason: string }): string {
  return result.ejected
    ? _("The drive was ejected: it can be unplugged.")
    : fill(_("Done. The drive could not be ejected: {reason}"), { reason: result.reason });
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
export function explainFailure(error: string, reason: string): string {
  if (reason !== "") return reason;
  if (error === "exit status 126")
    return _("The authorisation was dismissed. Nothing was written.");
  if (error === "exit status 127") {
    return _("Not authorised, or the helper is not installed at /usr/local/bin/vantelio-helper.");
  }
  if (error.startsWith("failed to start helper: pkexec")) return _("pkexec is not installed.");
  if (error.startsWith("signal: ")) {
    return _("The helper was stopped before it finished; the drive may hold a partial image.");
  }
  return "";
}
