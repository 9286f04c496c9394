import { useCallback, useEffect, useReducer } from "react";
import { BurnISO, FormatUSB, StopBurn, subscribeEvent } from "@/bridge";
import { chooseDropped } from "@/lib/image-kinds";

/** What the screen's last job was: a burn (Flash) or a restore (Restore drive). */
export type Job = "burn" | "restore";

/** Outcome of the last job started on this screen. */
export type BurnOutcome = "none" | "succeeded" | "failed" | "stopped";

/** A progress figure and when it arrived (ms since the epoch). */
interface Sample {
  percent: number;
  at: number;
}

/** How the eject after a job went: detached, or why not. */
export interface EjectResult {
  ejected: boolean;
  reason: string;
}

/** What the screen asks for (drive, image, reformat, eject) and how its job is going. */
export interface BurnState {
  devicePath: string;
  imagePath: string;
  reformat: boolean;
  /** Detach the drive when the job is done; remembered between visits. */
  ejectWhenDone: boolean;
  job: Job;
  /** A burn is running. */
  burning: boolean;
  /** A restore is running. */
  restoring: boolean;
  progress: number;
  /** The helper's current phase word ("format", "write", "flush", "verify", "eject" for a
   *  burn; "wipe", "filesystem", "table", "eject" for a restore); "" unknown. */
  phase: string;
  /** Seconds the job should still take, or null until that can be estimated. */
  secondsLeft: number | null;
  /** The first progress figure since the job started or the screen was cleared: the
   *  estimate is the pace from there. */
  paceFrom: Sample | null;
  outcome: BurnOutcome;
  error: string;
  /** The helper's own sentence for its failure or stop; "" when it gave none. */
  reason: string;
  /** How the last job's eject went; null when none was reported. */
  eject: EjectResult | null;
}

type BurnAction =
  | { type: "chooseDevice"; devicePath: string }
  | { type: "chooseImage"; imagePath: string }
  | { type: "setReformat"; reformat: boolean }
  | { type: "setEjectWhenDone"; eject: boolean }
  | { type: "clear" }
  | { type: "start"; job: Job }
  | { type: "progress"; sample: Sample }
  | { type: "phase"; phase: string }
  | { type: "reason"; reason: string }
  | { type: "eject"; result: EjectResult }
  | { type: "succeeded"; job: Job }
  | { type: "failed"; job: Job; error: string };

/** Where the choice of "Eject when done" is kept. */
export const EJECT_KEY = "vantelio.ejectWhenDone";

/** The helper's exit status for a job stopped on request. */
export const STOPPED_ERROR = "exit status 9";

function rememberedEject(): boolean {
  try {
    return window.localStorage.getItem(EJECT_KEY) !== "false";
  } catch {
    return true;
  }
}

function rememberEject(eject: boolean) {
  try {
    window.localStorage.setItem(EJECT_KEY, String(eject));
  } catch {
    // No storage: the choice lasts as long as the screen.
  }
}

const initial: BurnState = {
  devicePath: "",
  imagePath: "",
  reformat: false,
  ejectWhenDone: true,
  job: "burn",
  burning: false,
  restoring: false,
  progress: 0,
  phase: "",
  secondsLeft: null,
  paceFrom: null,
  outcome: "none",
  error: "",
  reason: "",
  eject: null,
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

/** What a job's end leaves running: the other job, if one still runs. */
function ended(state: BurnState, job: Job): Pick<BurnState, "burning" | "restoring"> {
  return {
    burning: job === "burn" ? false : state.burning,
    restoring: job === "restore" ? false : state.restoring,
  };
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
    case "setEjectWhenDone":
      return { ...state, ejectWhenDone: action.eject };
    case "clear":
      // Empties the form and the last job's report; a job in flight goes on and its
      // progress keeps arriving. The eject choice is a preference, not part of the form.
      return {
        ...initial,
        ejectWhenDone: state.ejectWhenDone,
        job: state.job,
        burning: state.burning,
        restoring: state.restoring,
      };
    case "start":
      return {
        ...initial,
        devicePath: state.devicePath,
        imagePath: state.imagePath,
        reformat: state.reformat,
        ejectWhenDone: state.ejectWhenDone,
        job: action.job,
        burning: action.job === "burn",
        restoring: action.job === "restore",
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
    case "eject":
      return { ...state, eject: action.result };
    case "succeeded":
      return { ...state, ...ended(state, action.job), outcome: "succeeded" };
    case "failed": {
      const stopped = action.job === "burn" && action.error === STOPPED_ERROR;
      return {
        ...state,
        ...ended(state, action.job),
        outcome: stopped ? "stopped" : "failed",
        error: action.error,
      };
    }
  }
}

/** The Flash screen's form and its jobs (a burn, a restore), on one reducer. The jobs'
 *  events are followed from mount to unmount, also those of a burn this screen did not
 *  start, and so are images dropped on the window. */
export function useBurn() {
  const [state, dispatch] = useReducer(reduce, initial, (s) => ({
    ...s,
    ejectWhenDone: rememberedEject(),
  }));

  useEffect(() => {
    const progress = (value: unknown) =>
      dispatch({ type: "progress", sample: { percent: Number(value), at: Date.now() } });
    const phase = (word: unknown) => dispatch({ type: "phase", phase: String(word) });
    const eject = (ejected: unknown, reason: unknown) =>
      dispatch({
        type: "eject",
        result: { ejected: ejected === true, reason: typeof reason === "string" ? reason : "" },
      });
    const unsubscribe = [
      subscribeEvent("burn:progress", progress),
      subscribeEvent("burn:phase", phase),
      subscribeEvent("burn:eject", eject),
      subscribeEvent("burn:error", (reason) =>
        dispatch({ type: "reason", reason: String(reason) }),
      ),
      subscribeEvent("format:progress", progress),
      subscribeEvent("format:phase", phase),
      subscribeEvent("format:eject", eject),
      // Files dropped on the window: the image among them is chosen as if picked in the dialog.
      subscribeEvent("image:dropped", (...paths) => {
        const imagePath = chooseDropped(paths.map(String));
        if (imagePath !== undefined) dispatch({ type: "chooseImage", imagePath });
      }),
    ];
    return () => unsubscribe.forEach((off) => off());
  }, []);

  const { imagePath, devicePath, reformat, ejectWhenDone } = state;
  const flash = useCallback(async () => {
    dispatch({ type: "start", job: "burn" });
    try {
      await BurnISO(imagePath, devicePath, reformat, ejectWhenDone);
      dispatch({ type: "succeeded", job: "burn" });
    } catch (err) {
      dispatch({ type: "failed", job: "burn", error: String(err) });
    }
  }, [imagePath, devicePath, reformat, ejectWhenDone]);

  const restore = useCallback(async () => {
    dispatch({ type: "start", job: "restore" });
    try {
      await FormatUSB(devicePath, ejectWhenDone);
      dispatch({ type: "succeeded", job: "restore" });
    } catch (err) {
      dispatch({ type: "failed", job: "restore", error: String(err) });
    }
  }, [devicePath, ejectWhenDone]);

  const stop = useCallback(async () => {
    try {
      await StopBurn();
    } catch (err) {
      // The burn's own end says how it went; a stop that could not be asked for changes
      // nothing on the drive.
      console.error("StopBurn error:", err);
    }
  }, []);

  return {
    state,
    flash,
    restore,
    stop,
    chooseDevice: (devicePath: string) => dispatch({ type: "chooseDevice", devicePath }),
    chooseImage: (imagePath: string) => dispatch({ type: "chooseImage", imagePath }),
    setReformat: (reformat: boolean) => dispatch({ type: "setReformat", reformat }),
    setEjectWhenDone: (eject: boolean) => {
      rememberEject(eject);
      dispatch({ type: "setEjectWhenDone", eject });
    },
    clear: () => dispatch({ type: "clear" }),
  };
}
