import { useCallback, useEffect, useReducer, useRef } from "react";
import {
  CancelChecksum,
  ChecksumImage,
  FindChecksum,
  subscribeEvent,
  type PublishedSum,
} from "@/bridge";
import { checksumVerdict, expectedSum, type ChecksumState } from "@/lib/checksum";

type ChecksumAction =
  | { type: "choose"; imagePath: string }
  | { type: "published"; found: PublishedSum | null }
  | { type: "paste"; text: string }
  | { type: "start" }
  | { type: "progress"; imagePath: string; percent: number }
  | { type: "done"; hex: string }
  | { type: "failed"; error: string }
  | { type: "stopped" };

function fresh(imagePath: string): ChecksumState {
  return { imagePath, published: undefined, pasted: "", actual: "", percent: null, error: "" };
}

function reduce(state: ChecksumState, action: ChecksumAction): ChecksumState {
  switch (action.type) {
    case "choose":
      return fresh(action.imagePath);
    case "published":
      return { ...state, published: action.found };
    case "paste":
      return { ...state, pasted: action.text };
    case "start":
      return { ...state, percent: 0, error: "" };
    case "progress":
      // Only the run under way for this image moves the figure.
      if (action.imagePath !== state.imagePath || state.percent === null) return state;
      return { ...state, percent: Math.max(state.percent, action.percent) };
    case "done":
      return { ...state, actual: action.hex, percent: null };
    case "failed":
      return { ...state, error: action.error, percent: null };
    case "stopped":
      return { ...state, percent: null };
  }
}

/** Follows the image chosen at `imagePath`: looks for its published SHA-256 beside it, and
 *  when there is one (or a valid one is pasted) computes the file's own once, with progress. A
 *  computation is stopped when another image is chosen, the sum to compare goes away, or the
 *  screen is left. */
export function useChecksum(imagePath: string) {
  const [state, dispatch] = useReducer(reduce, imagePath, fresh);
  // The last stop asked for: a new computation is asked for only once the back end has taken
  // it, so that the stop can never land on the new one.
  const stopping = useRef<Promise<unknown>>(Promise.resolve());

  useEffect(() => {
    dispatch({ type: "choose", imagePath });
    if (imagePath === "") return;
    let live = true;
    FindChecksum(imagePath).then(
      (found) => live && dispatch({ type: "published", found }),
      () => live && dispatch({ type: "published", found: null }),
    );
    return () => {
      live = false;
    };
  }, [imagePath]);

  useEffect(
    () =>
      subscribeEvent("checksum:progress", (percent, path) =>
        dispatch({ type: "progress", imagePath: String(path), percent: Number(percent) }),
      ),
    [],
  );

  const needsDigest =
    imagePath !== "" &&
    state.imagePath === imagePath &&
    expectedSum(state) !== "" &&
    state.actual === "" &&
    state.error === "";
  useEffect(() => {
    if (!needsDigest) return;
    let live = true;
    let finished = false;
    dispatch({ type: "start" });
    void stopping.current.then(() => {
      if (!live) return;
      ChecksumImage(imagePath).then(
        (hex) => {
          finished = true;
          if (live) dispatch({ type: "done", hex });
        },
        (error: unknown) => {
          finished = true;
          if (live) dispatch({ type: "failed", error: String(error) });
        },
      );
    });
    return () => {
      live = false;
      if (!finished) {
        stopping.current = CancelChecksum().catch(() => null);
        dispatch({ type: "stopped" });
      }
    };
  }, [imagePath, needsDigest]);

  const paste = useCallback((text: string) => dispatch({ type: "paste", text }), []);
  return { state, verdict: checksumVerdict(state), paste };
}
