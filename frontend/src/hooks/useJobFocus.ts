import { useLayoutEffect, useRef } from "react";
import { transitionOf, type FlashJobState } from "@/lib/flash-job";

/** Where the focus goes as a job starts or is stopped, once the question it was on has gone:
 *  onto Stop as a burn or a save starts (Flash, or Save as image, is disabled meanwhile), onto
 *  the progress bar as a restore starts or a stop is sent (Stop turns into Clear when the burn ends, where one more Enter
 *  would clear the report). */
export function useJobFocus(state: FlashJobState, ids: { progress: string; stop: string }) {
  const before = useRef(state);
  useLayoutEffect(() => {
    const moved = transitionOf(before.current, state);
    before.current = state;
    if (moved === null) return;
    const target = moved === "started" && state.job !== "restore" ? ids.stop : ids.progress;
    document.getElementById(target)?.focus();
  }, [state, ids.progress, ids.stop]);
}
