// The Flash screen's job as a state machine: what is asked before it runs, a record per drive
// while it runs, and how it ended. useFlashJob drives it.
import type { DriveOutcome, DriveProgress, SavedImage } from "@/bridge";
import {
  type ChosenDrive,
  drivesEraseNotice,
  drivesStopNotice,
  eraseNotice,
  restoreNotice,
  stopNotice,
  type EraseNotice,
} from "@/lib/drive-text";
import { helperFailure, type HelperFailure } from "@/lib/helper-errors";

/** What a job does: a burn (Flash) writes an image, a restore (Restore drive) gives the drive
 *  back as one empty FAT32 partition, a save (Save as image) reads the drive into a file. */
export type Job = "burn" | "restore" | "save";

export type { ChosenDrive };

/** What the user asked a job to do, as it was when Flash or Restore drive was pressed. */
export type JobRequest =
  | { job: "burn"; drives: ChosenDrive[]; imagePath: string; reformat: boolean; eject: boolean }
  | { job: "restore"; drives: ChosenDrive[]; eject: boolean }
  | { job: "save"; drives: ChosenDrive[]; outputPath: string; usedOnly: boolean };

/** A progress figure and when it arrived (ms since the epoch). */
export interface Sample {
  percent: number;
  at: number;
}

/** How the eject after a job went: detached, or why not. */
export interface EjectResult {
  ejected: boolean;
  reason: string;
  /** The reason's code and values; none when the helper gave none. */
  failure?: HelperFailure | null;
}

/** One drive's part in a job: how far it is, what it is doing, and how it ended. */
export interface DriveRun {
  /** The drive written; "" for progress from a job this screen did not start. */
  devicePath: string;
  progress: number;
  /** The helper's current phase word ("format", "write", "flush", "verify", "eject" for a
   *  burn; "wipe", "filesystem", "table", "eject" for a restore); "" unknown. */
  phase: string;
  /** Seconds the drive should still take, or null until that can be estimated. */
  secondsLeft: number | null;
  /** The speed the helper measured, once it has said; then `secondsLeft` is its count too. */
  bytesPerSecond: number | null;
  /** The first progress figure since the job started or the screen was cleared: the
   *  estimate is the pace from there. */
  paceFrom: Sample | null;
  outcome: "running" | "succeeded" | "failed" | "stopped";
  error: string;
  /** The helper's own sentence for its failure or stop; "" when it gave none. */
  reason: string;
  /** That sentence's code, values and the helper's line; null when none came with it. */
  failure: HelperFailure | null;
  /** How the eject went; null when none was reported. */
  eject: EjectResult | null;
  /** The file a save made; null for other jobs and before its end. */
  saved: SavedImage | null;
}

/** A question asked before the screen goes on, and what it shows. */
export interface Question {
  /** "unchecked": the image does not match its sum, or its check has not finished; "erase":
   *  the drive holds something; "restore": always asked before a restore; "stop": a burn. */
  kind: "unchecked" | "erase" | "restore" | "stop";
  notice: EraseNotice;
}

/** The running or last job: its kind and a record per drive. While idle, `drives` is empty,
 *  or holds the one record of a job this screen did not start (one begun before it was
 *  mounted), whose progress arrives all the same. */
interface Report {
  job: Job;
  drives: DriveRun[];
  /** A job of several drives whose call failed before any drive was tried (refused, or not
   *  started): its failure is the job's, not any one drive's. */
  refused?: boolean;
}

/** The Flash screen's job: idle → asking (what must be asked first, in turn) → running →
 *  ended, and back to idle on Clear. Asking keeps the last job's report on screen. */
export type FlashJobState =
  | (Report & { stage: "idle" })
  | (Report & {
      stage: "asking";
      /** Where a No goes back to. */
      from: "idle" | "ended";
      /** Still to be answered, the one on screen first; never empty. */
      questions: Question[];
      /** What the last Yes starts. */
      request: JobRequest;
    })
  | (Report & {
      stage: "running";
      request: JobRequest;
      /** The question before stopping the burn: asked, and once answered Yes, sent. */
      stop: "none" | "asked" | "sent";
    })
  | (Report & { stage: "ended" });

export type FlashJobEvent =
  /** Flash (with the question about the image's sum, if any) or Restore drive. */
  | { type: "start"; request: JobRequest; unchecked?: EraseNotice | null }
  | { type: "confirm" }
  | { type: "cancel" }
  | { type: "askStop" }
  | { type: "progress"; sample: Sample }
  | { type: "phase"; phase: string }
  | { type: "reason"; reason: string; failure?: HelperFailure | null }
  | { type: "eject"; result: EjectResult }
  /** Each drive of a several-drive job as the back end sees it now. */
  | { type: "drives"; drives: DriveProgress[] }
  /** The end of a several-drive job: each drive's outcome. */
  | { type: "drivesEnded"; outcomes: DriveOutcome[] }
  /** The helper's speed and its seconds left (negative: not known yet). */
  | { type: "rate"; bytesPerSecond: number; secondsLeft: number }
  | { type: "succeeded"; saved?: SavedImage }
  | { type: "failed"; error: string }
  | { type: "clear" };

/** The helper's exit status for a job stopped on request. */
export const STOPPED_ERROR = "exit status 9";

export const idle: FlashJobState = { stage: "idle", job: "burn", drives: [] };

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

/** A drive's record as its job starts: nothing seen yet. */
export function freshRun(devicePath: string): DriveRun {
  return {
    devicePath,
    progress: 0,
    phase: "",
    secondsLeft: null,
    bytesPerSecond: null,
    paceFrom: null,
    outcome: "running",
    error: "",
    reason: "",
    failure: null,
    eject: null,
    saved: null,
  };
}

/** What is asked before `request` runs, in this order: whether to write an image that does
 *  not match its sum, then whether to erase each drive that holds something. A restore always
 *  asks, naming what the drive holds and what it will hold. */
function questionsFor(request: JobRequest, unchecked: EraseNotice | null): Question[] {
  // A save changes nothing on the drive.
  if (request.job === "save") return [];
  if (request.job === "restore") {
    return request.drives.map((d) => ({
      kind: "restore",
      notice: restoreNotice(d.record, d.devicePath),
    }));
  }
  // One question for the whole job, naming each drive.
  const notice =
    request.drives.length > 1
      ? drivesEraseNotice(request.drives)
      : eraseNotice(request.drives[0].record, request.drives[0].devicePath);
  const erase: Question[] = notice === null ? [] : [{ kind: "erase", notice }];
  return unchecked === null ? erase : [{ kind: "unchecked", notice: unchecked }, ...erase];
}

function running(request: JobRequest): FlashJobState {
  return {
    stage: "running",
    job: request.job,
    drives: request.drives.map((d) => freshRun(d.devicePath)),
    request,
    stop: "none",
  };
}

/** The helper's events name no drive: each applies to every drive of the report, in any
 *  stage (one may arrive just after its job's end), and to a record of its own while there
 *  is none. A job of several drives has events of each drive's own ("drives"): of the job's,
 *  only its phase before a drive has one and its reason before a drive has ended mean
 *  something to them. */
function onEachDrive(
  state: FlashJobState,
  event: FlashJobEvent["type"],
  change: (run: DriveRun) => DriveRun,
): FlashJobState {
  const drives = state.drives.length > 0 ? state.drives : [freshRun("")];
  if (drives.length > 1) {
    const applies = (run: DriveRun) =>
      run.outcome === "running" &&
      ((event === "phase" && (run.phase === "" || run.phase === "check")) || event === "reason");
    return { ...state, drives: drives.map((run) => (applies(run) ? change(run) : run)) };
  }
  return { ...state, drives: drives.map(change) };
}

/** A drive's outcome as the back end words it, as a record's. */
function outcomeOf(outcome: DriveProgress["outcome"]): DriveRun["outcome"] {
  return outcome === "complete" ? "succeeded" : outcome;
}

/** The job's transitions. An event that means nothing in the current stage (an answer with no
 *  question, a second Flash while one runs, the end of a job that is not running) returns the
 *  state unchanged. */
export function flashJob(state: FlashJobState, event: FlashJobEvent): FlashJobState {
  switch (event.type) {
    case "start": {
      if (state.stage !== "idle" && state.stage !== "ended") return state;
      if (event.request.drives.length === 0) return state;
      const questions = questionsFor(event.request, event.unchecked ?? null);
      if (questions.length === 0) return running(event.request);
      const { job, drives } = state;
      return { stage: "asking", job, drives, from: state.stage, questions, request: event.request };
    }
    case "confirm":
      if (state.stage === "asking") {
        const rest = state.questions.slice(1);
        return rest.length > 0 ? { ...state, questions: rest } : running(state.request);
      }
      if (state.stage === "running" && state.stop === "asked") return { ...state, stop: "sent" };
      return state;
    case "cancel":
      if (state.stage === "asking")
        return { stage: state.from, job: state.job, drives: state.drives };
      if (state.stage === "running" && state.stop === "asked") return { ...state, stop: "none" };
      return state;
    case "askStop":
      // A restore cannot be stopped. A save is stopped at once: the drive is not changed, so
      // there is nothing to warn of.
      if (state.stage !== "running" || state.job === "restore" || state.stop === "asked") {
        return state;
      }
      if (state.job === "save") return state.stop === "sent" ? state : { ...state, stop: "sent" };
      return { ...state, stop: "asked" };
    case "progress":
      return onEachDrive(state, event.type, (run) => {
        const paceFrom = run.paceFrom ?? event.sample;
        // Once the helper counts the time left, its count stands.
        const secondsLeft =
          run.bytesPerSecond !== null ? run.secondsLeft : estimate(paceFrom, event.sample);
        return { ...run, progress: event.sample.percent, paceFrom, secondsLeft };
      });
    case "phase":
      return onEachDrive(state, event.type, (run) => ({ ...run, phase: event.phase }));
    case "reason":
      return onEachDrive(state, event.type, (run) => ({
        ...run,
        reason: event.reason,
        failure: event.failure ?? null,
      }));
    case "eject":
      return onEachDrive(state, event.type, (run) => ({ ...run, eject: event.result }));
    case "drives": {
      if (state.drives.length < 2) return state;
      const drives = state.drives.map((run) => {
        const seen = event.drives.find((d) => d.devicePath === run.devicePath);
        // Once ended, a record keeps its end: the call's answer has the last word.
        if (seen === undefined || (state.stage !== "running" && run.outcome !== "running")) {
          return run;
        }
        return {
          ...run,
          progress: seen.progress,
          phase: seen.phase !== "" ? seen.phase : run.phase,
          bytesPerSecond:
            seen.outcome === "running" && seen.bytesPerSecond > 0 ? seen.bytesPerSecond : null,
          secondsLeft:
            seen.outcome === "running" && seen.secondsLeft >= 0 ? seen.secondsLeft : null,
          outcome: outcomeOf(seen.outcome),
          reason: seen.error,
          failure: helperFailure(seen.failure),
        };
      });
      return { ...state, drives };
    }
    case "drivesEnded": {
      if (state.stage !== "running") return state;
      const drives = state.drives.map((run) => {
        const end = event.outcomes.find((d) => d.devicePath === run.devicePath);
        if (end === undefined)
          return run.outcome === "running" ? { ...run, outcome: "failed" as const } : run;
        return {
          ...run,
          progress: end.outcome === "complete" ? 100 : run.progress,
          bytesPerSecond: null,
          secondsLeft: null,
          outcome: outcomeOf(end.outcome),
          error: end.error,
          reason: end.error,
          failure: helperFailure(end.failure),
          eject: end.ejected === null ? null : { ejected: end.ejected, reason: end.ejectReason },
        };
      });
      return { stage: "ended", job: state.job, drives };
    }
    case "rate":
      return onEachDrive(state, event.type, (run) => ({
        ...run,
        bytesPerSecond: event.bytesPerSecond,
        secondsLeft: event.secondsLeft >= 0 ? event.secondsLeft : null,
      }));
    case "succeeded":
    case "failed": {
      // The call's answer is the job's: every drive still running ends with it.
      if (state.stage !== "running") return state;
      const error = event.type === "failed" ? event.error : "";
      const outcome: DriveRun["outcome"] =
        event.type === "succeeded"
          ? "succeeded"
          : state.job !== "restore" && error === STOPPED_ERROR
            ? "stopped"
            : "failed";
      const saved = (event.type === "succeeded" && event.saved) || null;
      const drives = state.drives.map((run) =>
        run.outcome === "running" ? { ...run, outcome, error, saved } : run,
      );
      if (drives.length > 1 && event.type === "failed") {
        return { stage: "ended", job: state.job, drives, refused: true };
      }
      return { stage: "ended", job: state.job, drives };
    }
    case "clear":
      // Empties the last job's report; a job in flight goes on, its progress seen afresh.
      // Nothing can be cleared while a question is open over the screen.
      if (state.stage === "asking") return state;
      if (state.stage === "running") {
        return { ...state, drives: state.drives.map((run) => freshRun(run.devicePath)) };
      }
      return { stage: "idle", job: state.job, drives: [] };
  }
}

/** The question on screen: the first still to be answered, or the one before a stop. */
export function questionOf(state: FlashJobState): Question | null {
  if (state.stage === "asking") return state.questions[0];
  if (state.stage === "running" && state.stop === "asked") {
    const { drives } = state.request;
    if (drives.length > 1) return { kind: "stop", notice: drivesStopNotice(drives) };
    const [drive] = drives;
    return { kind: "stop", notice: stopNotice(drive.record, drive.devicePath) };
  }
  return null;
}

/** What moving from `before` to `after` did: started the job (its call is to be made), or
 *  sent the stop (the helper is to be asked); null for anything else. */
export function transitionOf(
  before: FlashJobState,
  after: FlashJobState,
): "started" | "stopSent" | null {
  if (after.stage !== "running") return null;
  if (before.stage !== "running") return "started";
  return after.stop === "sent" && before.stop !== "sent" ? "stopSent" : null;
}

/** A job of several drives as one record, for what a screen reader hears of it: running while
 *  any drive runs, at the drives' mean progress, in the phase of the first still running. */
export function jobRun(runs: DriveRun[]): DriveRun {
  const going = runs.find((r) => r.outcome === "running");
  const progress = runs.reduce((sum, r) => sum + (r.outcome === "running" ? r.progress : 100), 0);
  return {
    ...(going ?? runs[0]),
    outcome: going ? "running" : runs[0].outcome,
    progress: Math.floor(progress / runs.length),
  };
}

/** The job's report as the screen shows it. */
export interface ReportView {
  job: Job;
  busy: boolean;
  /** Each drive's record, a row each when there are several. */
  runs: DriveRun[];
  several: boolean;
  /** The first drive's record; none before any job. */
  run: DriveRun | undefined;
  /** A job of several drives that failed as a whole (see Report). */
  refused: boolean;
  /** The job has ended. */
  ended: boolean;
  /** The record a screen reader hears of: the drive's, or the several drives' as one. */
  heard: DriveRun | undefined;
}

/** What the screen shows of the job in `state`. */
export function reportView(state: FlashJobState): ReportView {
  const runs = state.drives;
  const several = runs.length > 1;
  return {
    job: state.job,
    busy: state.stage === "running",
    runs,
    several,
    run: runs[0],
    refused: state.refused === true,
    ended: state.stage === "ended",
    heard: several ? jobRun(runs) : runs[0],
  };
}
