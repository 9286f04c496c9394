// The words the Flash screen uses for a burn: what it is doing, how long is left, and why
// it failed when the back end's error text alone does not say.

/** The caption for the helper's phase word; "Writing..." for none or an unknown one. */
export function phaseCaption(phase: string): string {
  switch (phase) {
    case "check":
      return "Checking image...";
    case "format":
      return "Formatting...";
    case "verify":
      return "Verifying...";
    default:
      return "Writing...";
  }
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
export function explainFailure(error: string, reason: string): string {
  if (reason !== "") return reason;
  if (error === "exit status 126") return "The authorisation was dismissed. Nothing was written.";
  if (error === "exit status 127") {
    return "Not authorised, or the helper is not installed at /usr/local/bin/vantelio-helper.";
  }
  if (error.startsWith("failed to start helper: pkexec")) return "pkexec is not installed.";
  if (error.startsWith("signal: ")) {
    return "The helper was stopped before it finished; the drive may hold a partial image.";
  }
  return "";
}
