import { useCallback, useEffect, useReducer } from "react";
import { BurnISO, subscribeEvent } from "@/bridge";

/** Outcome of the last BurnISO call made on this screen. */
export type BurnOutcome = "none" | "succeeded" | "failed";

/** What the screen asks for (drive, image, reformat) and how its burn is going. */
export interface BurnState {
  devicePath: string;
  imagePath: string;
  reformat: boolean;
  burning: boolean;
  progress: number;
  outcome: BurnOutcome;
  error: string;
}

type BurnAction =
  | { type: "chooseDevice"; devicePath: string }
  | { type: "chooseImage"; imagePath: string }
  | { type: "setReformat"; reformat: boolean }
  | { type: "clear" }
  | { type: "start" }
  | { type: "progress"; percent: number }
  | { type: "succeeded" }
  | { type: "failed"; error: string };

const initial: BurnState = {
  devicePath: "",
  imagePath: "",
  reformat: false,
  burning: false,
  progress: 0,
  outcome: "none",
  error: "",
};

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
      return { ...state, burning: true, progress: 0, outcome: "none", error: "" };
    case "progress":
      return { ...state, progress: action.percent };
    case "succeeded":
      return { ...state, burning: false, outcome: "succeeded" };
    case "failed":
      return { ...state, burning: false, outcome: "failed", error: action.error };
  }
}

/** The Flash screen's form and its burn, on one reducer. Progress events are followed from
 *  mount to unmount, also those of a burn this screen did not start. */
export function useBurn() {
  const [state, dispatch] = useReducer(reduce, initial);

  useEffect(
    () =>
      subscribeEvent("burn:progress", (value) => {
        dispatch({ type: "progress", percent: Number(value) });
      }),
    [],
  );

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
