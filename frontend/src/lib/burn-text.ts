// The words the Flash screen uses for its jobs: what a burn, a restore or a save is doing, how
// fast and how long is left, what became of the drive, and why a job failed when the back end's
// error text alone does not say.
import type { DriveRun, Job } from "@/lib/flash-job";
import { _, fill } from "@/lib/i18n";
import { speedText } from "@/lib/size-text";

/** The caption for a burn's phase word; "Writing..." for none or an unknown one. */
export function phaseCaption(phase: string): string {
  switch (phase) {
    case "check":
      return "Checking image...";
    case "format":
      return "Formatting...";
    case "split":
      return "Splitting install.wim...";
    case "copy":
      return "Copying files...";
    case "verify":
      return "Verifying...";
    case "eject":
      return "Ejecting...";
    default:
      return "Writing...";
  }
}

/** The caption for a restore's phase word; "Restoring..." for none or an unknown one. */
export function restoreCaption(phase: string): string {
  switch (phase) {
    case "wipe":
      return "Wiping...";
    case "filesystem":
      return "Creating the FAT32 file system...";
    case "table":
      return "Writing the partition table...";
    case "eject":
      return "Ejecting...";
    default:
      return "Restoring...";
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
      return job === "restore" ? "Restored" : "Complete";
    case "failed":
      return "Failed";
    case "stopped":
      return "Stopped";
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
      return run.secondsLeft === null ? doing : `${doing} ${timeLeftText(run.secondsLeft)}`;
    }
  }
}

/** What became of the drive after a job asked to eject it. */
export function ejectText(result: { ejected: boolean; reason: string }): string {
  return result.ejected
    ? "The drive was ejected: it can be unplugged."
    : `Done. The drive could not be ejected: ${result.reason}`;
}

/** "about 40 s left" under a minute (in steps of 5 s), whole minutes above, hours and
 *  minutes from an hour on. */
export function timeLeftText(seconds: number): string {
  if (seconds < 55) return `about ${Math.max(5, Math.ceil(seconds / 5) * 5)} s left`;
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `about ${minutes} min left`;
  const rest = minutes % 60;
  return `about ${Math.floor(minutes / 60)} h${rest > 0 ? ` ${rest} min` : ""} left`;
}

/** The plain sentence under a failed burn's error text: the helper's own reason when it gave
 *  one, otherwise what the failures the helper cannot report mean; "" when there is none. */
export function explainFailure(error: string, reason: string, job: Job = "burn"): string {
  if (reason !== "") return reason;
  if (error === "exit status 126") {
    return job === "save"
      ? _("The authorisation was dismissed. Nothing was saved.")
      : "The authorisation was dismissed. Nothing was written.";
  }
  if (error === "exit status 127") {
    return "Not authorised, or the helper is not installed at /usr/local/bin/vantelio-helper.";
  }
  if (error.startsWith("failed to start helper: pkexec")) return "pkexec is not installed.";
  if (error.startsWith("signal: ")) {
    return job === "save"
      ? _("The helper was stopped before it finished; the drive was not changed.")
      : "The helper was stopped before it finished; the drive may hold a partial image.";
  }
  return "";
}
