import { useCallback, useEffect, useReducer } from "react";
import { BurnISO, subscribeEvent } from "@/bridge";
import { chooseDropped } from "@/lib/image-kinds";

/** Outcome of the last BurnISO call made on this screen. */
export type BurnOutcome = "none" | "succeeded" | "failed";

/** A progress figure and when it arrived (ms since the epoch). */
interface Sample {
  percent: number;
  at: number;
}

/** What the screen asks for (drive, image, reformat) and how its burn is going. */
export interface BurnState {
  devicePath: string;
  imagePath: string;
  reformat: boolean;
  burning: boolean;
  progress: number;
  /** The helper's current phase word ("format", "write", "flush", "verify"); "" unknown. */
  phase: string;
  /** Seconds the burn should still take, or null until that can be estimated. */
  secondsLeft: number | null;
  /** The first progress figure since the burn started or the screen was cleared: the
   *  estimate is the pace from there. */
  paceFrom: Sample | null;
  outcome: BurnOutcome;
  error: string;
  /** The helper's own sentence for its failure; "" when it gave none. */
  reason: string;
}

type BurnAction =
  | { type: "chooseDevice"; devicePath: string }
  | { type: "chooseImage"; imagePath: string }
  | { type: "setReformat"; reformat: boolean }
  | { type: "clear" }
  | { type: "start" }
  | { type: "progress"; sample: Sample }
  | { type: "phase"; phase: string }
  | { type: "reason"; reason: string }
  | { type: "succeeded" }
  | { type: "failed"; error: string };

const initial: BurnState = {
  devicePath: "",
  imagePath: "",
  reformat: false,
  burning: false,
  progress: 0,
  phase: "",
  secondsLeft: null,
  paceFrom: null,
  outcome: "none",
  error: "",
  reason: "",
};

/** An estimate needs this much progress and this much time since the pace's start, so that
 *  the first figures (and the wait for the authorisation) do not make it swing. */
const MIN_PERCENT = 3;
const MIN_MS = 5000;

/** Seconds left at the pace from `from` to `now`, or null when too little has been seen. */
function estimate(from: Sample, now: Sample): number | null {
  const done = now.percent - from.percent;
  const elapsed = now.at - from.at;
  if (done < MIN_PERCENT || elapsed < MIN_MS || now.percent >= 100) return null;
  return ((100 - now.percent) * elapsed) / done / 1000;
}

function reduce(state: BurnState, action: BurnAction): BurnState {
  switch (action.type) {
    case "chooseDevice":
      // The box answers for the drive it was ticked for only.
      return { ...state, devicePath: action.devicePath, reformat: false };
    case "chooseImage":
      return { ...state, imagePath: action.imagePath };
    case "setReformat":
      return { ...state, reformat: action.reformat };
    case "clear":
      // Empties the form and the last burn's report; a burn in flight goes on and its
      // progress keeps arriving.
      return { ...initial, burning: state.burning };
    case "start":
      return {
        ...initial,
        devicePath: state.devicePath,
        imagePath: state.imagePath,
        reformat: state.reformat,
        burning: true,
      };
    case "progress": {
      const paceFrom = state.paceFrom ?? action.sample;
      const secondsLeft = estimate(paceFrom, action.sample);
      return { ...state, progress: action.sample.percent, paceFrom, secondsLeft };
    }
    case "phase":
      return { ...state, phase: action.phase };
    case "reason":
      return { ...state, reason: action.reason };
    case "succeeded":
      return { ...state, burning: false, outcome: "succeeded" };
    case "failed":
      return { ...state, burning: false, outcome: "failed", error: action.error };
  }
}

/** The Flash screen's form and its burn, on one reducer. The burn's events are followed from
 *  mount to unmount, also those of a burn this screen did not start, and so are images dropped
 *  on the window. */
export function useBurn() {
  const [state, dispatch] = useReducer(reduce, initial);

  useEffect(() => {
    const unsubscribe = [
      subscribeEvent("burn:progress", (value) => {
        dispatch({ type: "progress", sample: { percent: Number(value), at: Date.now() } });
      }),
      subscribeEvent("burn:phase", (phase) => dispatch({ type: "phase", phase: String(phase) })),
      subscribeEvent("burn:error", (reason) =>
        dispatch({ type: "reason", reason: String(reason) }),
      ),
      // Files dropped on the window: the image among them is chosen as if picked in the dialog.
      subscribeEvent("image:dropped", (...paths) => {
        const imagePath = chooseDropped(paths.map(String));
        if (imagePath !== undefined) dispatch({ type: "chooseImage", imagePath });
      }),
    ];
    return () => unsubscribe.forEach((off) => off());
  }, []);

  const { imagePath, devicePath, reformat } = state;
  const flash = useCallback(async () => {
    dispatch({ type: "start" });
    try {
      await BurnISO(imagePath, devicePath, reformat);
      dispatch({ type: "succeeded" });
    } catch (err) {
      dispatch({ type: "failed", error: String(err) });
    }
  }, [imagePath, devicePath, reformat]);

  return {
    state,
    flash,
    chooseDevice: (devicePath: string) => dispatch({ type: "chooseDevice", devicePath }),
    chooseImage: (imagePath: string) => dispatch({ type: "chooseImage", imagePath }),
    setReformat: (reformat: boolean) => dispatch({ type: "setReformat", reformat }),
    clear: () => dispatch({ type: "clear" }),
  };
}
