import { useCallback, useEffect, useReducer } from "react";
import { subscribeEvent } from "@/bridge";
import { chooseDropped } from "@/lib/image-kinds";

/** What the Flash screen's form asks for: the drive, the image, and how to write it. */
export interface FlashForm {
  devicePath: string;
  /** The drives ticked under "Also write to", in the order ticked; never the drop-down's. */
  alsoDevices: string[];
  imagePath: string;
  reformat: boolean;
  /** Detach the drive when the job is done; remembered between visits. */
  ejectWhenDone: boolean;
}

type FormAction =
  | { type: "chooseDevice"; devicePath: string }
  | { type: "setAlso"; devicePath: string; chosen: boolean }
  | { type: "chooseDrives"; devicePaths: string[] }
  | { type: "keepListed"; devicePaths: string[] }
  | { type: "chooseImage"; imagePath: string }
  | { type: "setReformat"; reformat: boolean }
  | { type: "setEjectWhenDone"; eject: boolean }
  | { type: "clear" };

/** Where the choice of "Eject when done" is kept. */
export const EJECT_KEY = "vantelio.ejectWhenDone";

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

const empty: FlashForm = {
  devicePath: "",
  alsoDevices: [],
  imagePath: "",
  reformat: false,
  ejectWhenDone: true,
};

function reduce(state: FlashForm, action: FormAction): FlashForm {
  switch (action.type) {
    case "chooseDevice":
      // The box answers for the drive it was ticked for only. A drive ticked below that is
      // chosen above moves there: no drive twice.
      return {
        ...state,
        devicePath: action.devicePath,
        alsoDevices: state.alsoDevices.filter((d) => d !== action.devicePath),
        reformat: false,
      };
    case "setAlso": {
      const rest = state.alsoDevices.filter((d) => d !== action.devicePath);
      if (!action.chosen || action.devicePath === state.devicePath) {
        return rest.length === state.alsoDevices.length ? state : { ...state, alsoDevices: rest };
      }
      return { ...state, alsoDevices: [...rest, action.devicePath] };
    }
    case "chooseDrives": {
      // The first in the drop-down, the others ticked.
      const [first = "", ...others] = action.devicePaths;
      return {
        ...state,
        devicePath: first,
        alsoDevices: others.filter((d, i) => d !== first && others.indexOf(d) === i),
        reformat: false,
      };
    }
    case "keepListed": {
      // A drive that leaves the list leaves the choice below; the drop-down's own shows it gone.
      const kept = state.alsoDevices.filter((d) => action.devicePaths.includes(d));
      return kept.length === state.alsoDevices.length ? state : { ...state, alsoDevices: kept };
    }
    case "chooseImage":
      return { ...state, imagePath: action.imagePath };
    case "setReformat":
      return { ...state, reformat: action.reformat };
    case "setEjectWhenDone":
      return { ...state, ejectWhenDone: action.eject };
    case "clear":
      // The eject choice is a preference, not part of the form.
      return { ...empty, ejectWhenDone: state.ejectWhenDone };
  }
}

/** The Flash screen's form. Images dropped on the window are followed from mount to unmount:
 *  the image among them is chosen as if picked in the dialog. */
export function useFlashForm() {
  const [state, dispatch] = useReducer(reduce, empty, (s) => ({
    ...s,
    ejectWhenDone: rememberedEject(),
  }));

  useEffect(
    () =>
      subscribeEvent("image:dropped", (...paths) => {
        const imagePath = chooseDropped(paths.map(String));
        if (imagePath !== undefined) dispatch({ type: "chooseImage", imagePath });
      }),
    [],
  );

  const keepListed = useCallback(
    (devicePaths: string[]) => dispatch({ type: "keepListed", devicePaths }),
    [],
  );

  return {
    state,
    chooseDevice: (devicePath: string) => dispatch({ type: "chooseDevice", devicePath }),
    setAlso: (devicePath: string, chosen: boolean) =>
      dispatch({ type: "setAlso", devicePath, chosen }),
    /** Chooses these drives for the next job: the first in the drop-down, the others ticked. */
    chooseDrives: (devicePaths: string[]) => dispatch({ type: "chooseDrives", devicePaths }),
    /** Drops from the ticked drives those no longer listed. */
    keepListed,
    chooseImage: (imagePath: string) => dispatch({ type: "chooseImage", imagePath }),
    setReformat: (reformat: boolean) => dispatch({ type: "setReformat", reformat }),
    setEjectWhenDone: (eject: boolean) => {
      rememberEject(eject);
      dispatch({ type: "setEjectWhenDone", eject });
    },
    clear: () => dispatch({ type: "clear" }),
  };
}
