import { useCallback, useEffect, useRef, useState } from "react";
import {
  BurnISO,
  BurnISOToDrives,
  FormatUSB,
  SaveImage,
  StopBurn,
  subscribeEvent,
  type DriveProgress,
} from "@/bridge";
import type { EraseNotice } from "@/lib/drive-text";
import { helperFailure } from "@/lib/helper-errors";
import {
  flashJob,
  idle,
  questionOf,
  transitionOf,
  type FlashJobEvent,
  type JobRequest,
} from "@/lib/flash-job";

/** Runs the job the user asked for, and says how it ended. */
async function runJob(request: JobRequest, send: (event: FlashJobEvent) => void) {
  const [drive] = request.drives;
  try {
    if (request.job === "burn" && request.drives.length > 1) {
      // One job for every drive: it answers each one's outcome.
      const outcomes = await BurnISOToDrives(
        request.imagePath,
        request.drives.map((d) => d.devicePath),
        request.reformat,
        request.eject,
      );
      send({ type: "drivesEnded", outcomes });
      return;
    }
    if (request.job === "save") {
      const saved = await SaveImage(drive.devicePath, request.outputPath, request.usedOnly);
      send({ type: "succeeded", saved });
      return;
    }
    if (request.job === "burn") {
      await BurnISO(request.imagePath, drive.devicePath, request.reformat, request.eject);
    } else {
      await FormatUSB(drive.devicePath, request.eject);
    }
    send({ type: "succeeded" });
  } catch (err) {
    send({ type: "failed", error: String(err) });
  }
}

async function stopBurn() {
  try {
    await StopBurn();
  } catch (err) {
    // The burn's own end says how it went; a stop that could not be asked for changes
    // nothing on the drive.
    console.error("StopBurn error:", err);
  }
}

/** The Flash screen's job on the `flashJob` machine: it starts the job's call once every
 *  question is answered, asks the helper to stop on the stop question's Yes, and calls
 *  `onEnded` after each job (what the drive holds has changed, whether or not the system's
 *  device events say so). The jobs' events are followed from mount to unmount, also those
 *  of a job this screen did not start. */
export function useFlashJob(onEnded: () => void) {
  const [state, setState] = useState(idle);
  // The state as of the last event sent, ahead of the render that shows it: what an event
  // starts is decided on the state it really meets. Each event is reduced once, here.
  const latest = useRef(state);
  const ended = useRef(onEnded);
  useEffect(() => {
    ended.current = onEnded;
  }, [onEnded]);

  const send = useCallback((event: FlashJobEvent) => {
    const before = latest.current;
    const after = flashJob(before, event);
    latest.current = after;
    setState(after);
    const moved = transitionOf(before, after);
    if (moved === "started" && after.stage === "running") {
      void runJob(after.request, send).then(() => ended.current());
    }
    if (moved === "stopSent") void stopBurn();
  }, []);

  useEffect(() => {
    const progress = (value: unknown) =>
      send({ type: "progress", sample: { percent: Number(value), at: Date.now() } });
    const phase = (word: unknown) => send({ type: "phase", phase: String(word) });
    const eject = (ejected: unknown, reason: unknown, failure?: unknown) =>
      send({
        type: "eject",
        result: {
          ejected: ejected === true,
          reason: typeof reason === "string" ? reason : "",
          failure: helperFailure(failure),
        },
      });
    const error = (reason: unknown, failure?: unknown) =>
      send({ type: "reason", reason: String(reason), failure: helperFailure(failure) });
    const unsubscribe = [
      subscribeEvent("burn:progress", progress),
      subscribeEvent("burn:phase", phase),
      subscribeEvent("burn:eject", eject),
      subscribeEvent("burn:error", error),
      subscribeEvent("burn:drives", (drives) => {
        if (Array.isArray(drives)) send({ type: "drives", drives: drives as DriveProgress[] });
      }),
      subscribeEvent("format:progress", progress),
      subscribeEvent("format:phase", phase),
      subscribeEvent("format:eject", eject),
      subscribeEvent("format:error", error),
      subscribeEvent("save:progress", progress),
      subscribeEvent("save:phase", phase),
      subscribeEvent("save:error", error),
      subscribeEvent("save:rate", (bytesPerSecond, secondsLeft) =>
        send({
          type: "rate",
          bytesPerSecond: Number(bytesPerSecond) || 0,
          secondsLeft: Number.isFinite(Number(secondsLeft)) ? Number(secondsLeft) : -1,
        }),
      ),
    ];
    return () => unsubscribe.forEach((off) => off());
  }, [send]);

  return {
    state,
    question: questionOf(state),
    start: (request: JobRequest, unchecked: EraseNotice | null = null) =>
      send({ type: "start", request, unchecked }),
    answer: (yes: boolean) => send({ type: yes ? "confirm" : "cancel" }),
    askStop: () => send({ type: "askStop" }),
    clear: () => send({ type: "clear" }),
  };
}
