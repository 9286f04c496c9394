import { describe, expect, it } from "vitest";
import type { DriveOutcome, DriveProgress } from "@/bridge";
import { drivesEraseNotice, type EraseNotice } from "@/lib/drive-text";
import {
  flashJob,
  freshRun,
  idle,
  questionOf,
  STOPPED_ERROR,
  type DriveRun,
  type FlashJobEvent,
  type FlashJobState,
  type JobRequest,
  type Question,
} from "@/lib/flash-job";
import { drive } from "@/test/fake-shell";

const stick = drive({ blockDevice: "sdb" }); // holds a FAT32 partition: erasing it is asked
const blank = drive({ blockDevice: "sdd", format: "" }); // holds nothing: no question

const burnOf = (d = stick): JobRequest => ({
  job: "burn",
  drives: [{ devicePath: d.devicePath, record: d }],
  imagePath: "/i/debian.iso",
  reformat: false,
  eject: true,
});
const restoreOf = (d = stick): JobRequest => ({
  job: "restore",
  drives: [{ devicePath: d.devicePath, record: d }],
  eject: true,
});

const saveOf = (d = stick): JobRequest => ({
  job: "save",
  drives: [{ devicePath: d.devicePath, record: d }],
  outputPath: "/home/me/SanDisk-Ultra-2027-01-03.img.zst",
  usedOnly: true,
});
const savedFile = { path: "/home/me/SanDisk-Ultra-2027-01-03.img.zst", bytes: 123_456_789 };

const unchecked: EraseNotice = {
  title: "Flash an image that does not match its published SHA-256?",
  device: "debian.iso",
  contents: "SHA256SUMS gives 00…; this file's SHA-256 is ff….",
  warnings: [],
};
const eraseStick: Question = {
  kind: "erase",
  notice: {
    title: "Erase SanDisk Ultra (15.4 GB)?",
    device: "/dev/sdb",
    contents: "It holds sdb1 (vfat, 15.4 GB).",
    warnings: [],
  },
};
const restoreStick: Question = {
  kind: "restore",
  notice: {
    ...eraseStick.notice,
    title: "Restore SanDisk Ultra (15.4 GB)?",
    contents:
      "It holds sdb1 (vfat, 15.4 GB). It gets one empty FAT32 partition labelled VANTELIO over the whole drive.",
  },
};

const run = (overrides: Partial<DriveRun> = {}): DriveRun => ({
  ...freshRun("/dev/sdb"),
  ...overrides,
});
const idleWith = (drives: DriveRun[], job: JobRequest["job"] = "burn"): FlashJobState => ({
  stage: "idle",
  job,
  drives,
});
const running = (
  request: JobRequest,
  drives = [run()],
  stop: "none" | "asked" | "sent" = "none",
): FlashJobState => ({ stage: "running", job: request.job, drives, request, stop });
const ended = (drives: DriveRun[], job: JobRequest["job"] = "burn"): FlashJobState => ({
  stage: "ended",
  job,
  drives,
});

type Asking = Extract<FlashJobState, { stage: "asking" }>;

const stoppedAt30 = run({ progress: 30, outcome: "stopped", error: STOPPED_ERROR, reason: "why" });
const askingErase = (from: "idle" | "ended" = "idle", drives: DriveRun[] = []): Asking => ({
  stage: "asking",
  job: "burn",
  drives,
  from,
  questions: [eraseStick],
  request: burnOf(),
});
const askingBoth: Asking = {
  ...askingErase(),
  questions: [{ kind: "unchecked", notice: unchecked }, eraseStick],
};
const afterRestore = ended([run({ progress: 100, outcome: "succeeded" })], "restore");

const sample = (percent: number, seconds: number) => ({ percent, at: seconds * 1000 });

// [what, state, event, expected]; `same` marks an event that means nothing in that state: the
// very same state comes back, and nothing is redrawn.
const same = Symbol("same");
const table: [string, FlashJobState, FlashJobEvent, FlashJobState | typeof same][] = [
  // Flash and Restore drive: what is asked first, in order.
  [
    "Flash on an empty drive runs at once",
    idle,
    { type: "start", request: burnOf(blank) },
    running(burnOf(blank), [freshRun("/dev/sdd")]),
  ],
  [
    "Flash on a drive holding something asks to erase it",
    idle,
    { type: "start", request: burnOf() },
    askingErase(),
  ],
  [
    "Flash of an unchecked image asks about the sum first, then about erasing",
    idle,
    { type: "start", request: burnOf(), unchecked },
    askingBoth,
  ],
  [
    "Flash of an unchecked image on an empty drive asks about the sum only",
    idle,
    { type: "start", request: burnOf(blank), unchecked },
    {
      ...askingBoth,
      questions: [{ kind: "unchecked", notice: unchecked }],
      request: burnOf(blank),
    },
  ],
  [
    "Restore drive always asks, and the stopped burn's report stays behind the question",
    ended([stoppedAt30]),
    { type: "start", request: restoreOf(blank) },
    {
      stage: "asking",
      job: "burn",
      drives: [stoppedAt30],
      from: "ended",
      questions: [
        {
          kind: "restore",
          notice: {
            title: "Restore SanDisk Ultra (15.4 GB)?",
            device: "/dev/sdd",
            contents: "It gets one empty FAT32 partition labelled VANTELIO over the whole drive.",
            warnings: [],
          },
        },
      ],
      request: restoreOf(blank),
    },
  ],
  [
    "Save as image asks nothing, even of a drive holding something",
    ended([stoppedAt30]),
    { type: "start", request: saveOf() },
    running(saveOf()),
  ],
  ["Flash while a job runs", running(burnOf()), { type: "start", request: burnOf() }, same],
  ["Save while a burn runs", running(burnOf()), { type: "start", request: saveOf() }, same],
  ["Flash while asked", askingErase(), { type: "start", request: burnOf(blank) }, same],
  ["a start with no drive", idle, { type: "start", request: { ...burnOf(), drives: [] } }, same],

  // Answers.
  ["Yes to the sum goes on to erasing", askingBoth, { type: "confirm" }, askingErase()],
  [
    "the last Yes starts the job with a fresh record per drive",
    askingErase("ended", [stoppedAt30]),
    { type: "confirm" },
    running(burnOf()),
  ],
  [
    "Yes to restoring starts the restore",
    { ...askingErase(), questions: [restoreStick], request: restoreOf() },
    { type: "confirm" },
    running(restoreOf()),
  ],
  ["No goes back to idle", askingBoth, { type: "cancel" }, idle],
  [
    "No goes back to the last job's report",
    askingErase("ended", [stoppedAt30]),
    { type: "cancel" },
    ended([stoppedAt30]),
  ],
  ["Yes with no question", idle, { type: "confirm" }, same],
  ["No with no question", ended([stoppedAt30]), { type: "cancel" }, same],
  ["Yes while a job runs and nothing is asked", running(burnOf()), { type: "confirm" }, same],

  // Stopping a burn.
  ["Stop asks", running(burnOf()), { type: "askStop" }, running(burnOf(), [run()], "asked")],
  [
    "Yes to stopping sends the stop",
    running(burnOf(), [run()], "asked"),
    { type: "confirm" },
    running(burnOf(), [run()], "sent"),
  ],
  [
    "Keep writing changes nothing else",
    running(burnOf(), [run()], "asked"),
    { type: "cancel" },
    running(burnOf()),
  ],
  [
    "Stop may be asked again after a stop was sent",
    running(burnOf(), [run()], "sent"),
    { type: "askStop" },
    running(burnOf(), [run()], "asked"),
  ],
  ["Stop of a restore", running(restoreOf()), { type: "askStop" }, same],
  [
    "Stop of a save is sent at once: the drive is not changed",
    running(saveOf()),
    { type: "askStop" },
    running(saveOf(), [run()], "sent"),
  ],
  ["Stop of a save already sent", running(saveOf(), [run()], "sent"), { type: "askStop" }, same],
  ["Stop while idle", idle, { type: "askStop" }, same],
  ["Stop while asked already", running(burnOf(), [run()], "asked"), { type: "askStop" }, same],

  // How a job ends: for every drive still running; a question about it goes.
  [
    "a burn succeeds",
    running(burnOf(), [run({ progress: 100 })], "asked"),
    { type: "succeeded" },
    ended([run({ progress: 100, outcome: "succeeded" })]),
  ],
  [
    "a burn fails",
    running(burnOf(), [run({ progress: 40 })]),
    { type: "failed", error: "exit status 1" },
    ended([run({ progress: 40, outcome: "failed", error: "exit status 1" })]),
  ],
  [
    "a burn stopped on request",
    running(burnOf(), [run({ progress: 30, reason: "why" })], "sent"),
    { type: "failed", error: STOPPED_ERROR },
    ended([stoppedAt30]),
  ],
  [
    "a restore failing with the stop's status has failed",
    running(restoreOf()),
    { type: "failed", error: STOPPED_ERROR },
    ended([run({ outcome: "failed", error: STOPPED_ERROR })], "restore"),
  ],
  [
    "a save succeeds with its file",
    running(saveOf(), [run({ progress: 100 })]),
    { type: "succeeded", saved: savedFile },
    ended([run({ progress: 100, outcome: "succeeded", saved: savedFile })], "save"),
  ],
  [
    "a save stopped on request",
    running(saveOf(), [run({ progress: 30, reason: "why" })], "sent"),
    { type: "failed", error: STOPPED_ERROR },
    ended([stoppedAt30], "save"),
  ],
  ["an end while idle", idle, { type: "succeeded" }, same],
  ["a second end", ended([stoppedAt30]), { type: "failed", error: "exit status 1" }, same],
  ["an end while asked", askingErase(), { type: "succeeded" }, same],

  // The helper's events land on every drive of the report, whatever the stage.
  [
    "progress from a job this screen did not start gets a record of its own",
    idle,
    { type: "progress", sample: sample(30, 0) },
    idleWith([{ ...freshRun(""), progress: 30, paceFrom: sample(30, 0) }]),
  ],
  [
    "progress is paced from the first figure",
    running(burnOf(), [run({ progress: 1, paceFrom: sample(1, 0) })]),
    { type: "progress", sample: sample(11, 20) },
    running(burnOf(), [run({ progress: 11, paceFrom: sample(1, 0), secondsLeft: 178 })]),
  ],
  [
    "the helper's rate: its time left stands over the page's own estimate",
    running(saveOf(), [run({ progress: 10, paceFrom: sample(1, 0) })]),
    { type: "rate", bytesPerSecond: 31_000_000, secondsLeft: 125 },
    running(saveOf(), [
      run({ progress: 10, paceFrom: sample(1, 0), bytesPerSecond: 31_000_000, secondsLeft: 125 }),
    ]),
  ],
  [
    "progress after a rate keeps the helper's time left",
    running(saveOf(), [
      run({ progress: 10, paceFrom: sample(1, 0), bytesPerSecond: 5, secondsLeft: 125 }),
    ]),
    { type: "progress", sample: sample(20, 20) },
    running(saveOf(), [
      run({ progress: 20, paceFrom: sample(1, 0), bytesPerSecond: 5, secondsLeft: 125 }),
    ]),
  ],
  [
    "a rate whose time left is not known yet",
    running(saveOf(), [run({ secondsLeft: 40 })]),
    { type: "rate", bytesPerSecond: 1000, secondsLeft: -1 },
    running(saveOf(), [run({ bytesPerSecond: 1000, secondsLeft: null })]),
  ],
  [
    "a phase behind a question",
    askingErase("idle", [run()]),
    { type: "phase", phase: "verify" },
    askingErase("idle", [run({ phase: "verify" })]),
  ],
  [
    "an eject reported as the job ends",
    afterRestore,
    { type: "eject", result: { ejected: true, reason: "" } },
    ended(
      [run({ progress: 100, outcome: "succeeded", eject: { ejected: true, reason: "" } })],
      "restore",
    ),
  ],

  // Clear.
  [
    "Clear forgets the last job's report, and its kind stays for what follows",
    afterRestore,
    { type: "clear" },
    idleWith([], "restore"),
  ],
  [
    "Clear while a job runs: it goes on, its progress seen afresh",
    running(burnOf(), [
      run({ progress: 60, phase: "write", paceFrom: sample(1, 0), secondsLeft: 9 }),
    ]),
    { type: "clear" },
    running(burnOf()),
  ],
  ["Clear behind a question", askingBoth, { type: "clear" }, same],
];

describe("the Flash screen's job", () => {
  it.each(table)("%s", (_what, state, event, expected) => {
    const next = flashJob(state, event);
    if (expected === same) expect(next).toBe(state);
    else expect(next).toEqual(expected);
  });

  it.each([
    ["idle", idle, null],
    ["asking", askingBoth, { kind: "unchecked", notice: unchecked }],
    ["running", running(burnOf()), null],
    [
      "running, Stop asked: the drive written, also once the form is cleared",
      running(burnOf(), [run()], "asked"),
      {
        kind: "stop",
        notice: {
          title: "Stop writing to SanDisk Ultra?",
          device: "/dev/sdb",
          contents: "The drive will hold no usable data until it is flashed or restored again.",
          warnings: [],
        },
      },
    ],
  ] as const)("the question on screen while %s", (_what, state, question) => {
    expect(questionOf(state)).toEqual(question);
  });
});

describe("a job of several drives", () => {
  const other = drive({
    blockDevice: "sdc",
    manufacturer: "Kingston",
    product: "DataTraveler",
    capacity: "8.0 GB",
    sizeBytes: 200e9,
    partitions: [
      {
        ...stick.partitions[0],
        name: "sdc1",
        label: "BACKUP",
        format: "ext4",
        mountpoint: "/media/u/BACKUP",
      },
    ],
  });
  const request: JobRequest = {
    ...burnOf(),
    drives: [stick, other, blank].map((d) => ({ devicePath: d.devicePath, record: d })),
  };
  const progress = (devicePath: string, overrides: Partial<DriveProgress> = {}): DriveProgress => ({
    devicePath,
    progress: 0,
    phase: "",
    bytesPerSecond: 0,
    secondsLeft: -1,
    outcome: "running",
    error: "",
    ...overrides,
  });
  const reduce = (state: FlashJobState, ...events: FlashJobEvent[]) =>
    events.reduce(flashJob, state);

  it("asks one question naming each drive, with its size, what it holds and its warnings", () => {
    const asking = flashJob(idle, { type: "start", request });
    expect(asking.stage).toBe("asking");
    if (asking.stage !== "asking") return;
    expect(asking.questions).toHaveLength(1);
    const { notice } = asking.questions[0];
    expect(notice.title).toBe("Erase 3 drives?");
    expect(notice.drives).toEqual([
      {
        title: "SanDisk Ultra (15.4 GB)",
        device: "/dev/sdb",
        contents: "It holds sdb1 (vfat, 15.4 GB).",
        warnings: [],
      },
      {
        title: "Kingston DataTraveler (8.0 GB)",
        device: "/dev/sdc",
        contents: "It holds 'BACKUP' (ext4, 15.4 GB).",
        warnings: [
          "Unusually large for a USB stick — is it a backup disk?",
          "'BACKUP' is mounted now, at /media/u/BACKUP.",
        ],
      },
      {
        title: "SanDisk Ultra (15.4 GB)",
        device: "/dev/sdd",
        contents: "It holds no partition and no file system.",
        warnings: [],
      },
    ]);
    // Drives that hold nothing are not asked about at all.
    const empty = {
      ...request,
      drives: [request.drives[2], { ...request.drives[2], devicePath: "/dev/sde" }],
    };
    expect(
      flashJob(idle, { type: "start", request: { ...empty, drives: [request.drives[2]] } }).stage,
    ).toBe("running");
    expect(drivesEraseNotice(empty.drives.map((d) => ({ ...d, record: blank })))).toBeNull();
  });

  it("follows each drive's own progress, the job's progress changing none of them", () => {
    const start = running(
      request,
      request.drives.map((d) => freshRun(d.devicePath)),
    );
    const state = reduce(
      start,
      { type: "phase", phase: "check" },
      {
        type: "drives",
        drives: [
          progress("/dev/sdb", {
            progress: 40,
            phase: "write",
            bytesPerSecond: 31.2e6,
            secondsLeft: 12,
          }),
          progress("/dev/sdc", {
            outcome: "failed",
            phase: "write",
            error: "/dev/sdc failed: I/O error",
          }),
          progress("/dev/sdd", { progress: 10 }),
        ],
      },
      { type: "progress", sample: sample(55, 10) },
      { type: "reason", reason: "2 of 3 drives written and verified" },
    );
    expect(state.drives).toEqual([
      // The job's reason is kept by the drives still running, for a job that ends refused.
      run({
        progress: 40,
        phase: "write",
        bytesPerSecond: 31.2e6,
        secondsLeft: 12,
        reason: "2 of 3 drives written and verified",
      }),
      {
        ...freshRun("/dev/sdc"),
        phase: "write",
        outcome: "failed",
        reason: "/dev/sdc failed: I/O error",
      },
      // The job's phase stands for a drive that has none of its own yet.
      {
        ...freshRun("/dev/sdd"),
        progress: 10,
        phase: "check",
        reason: "2 of 3 drives written and verified",
      },
    ]);
    expect(state.stage).toBe("running");
  });

  it("ends with each drive's outcome and eject; a refused job is the job's failure", () => {
    const start = running(
      request,
      request.drives.map((d) => freshRun(d.devicePath)),
    );
    const outcome = (devicePath: string, o: Partial<DriveOutcome> = {}): DriveOutcome => ({
      devicePath,
      outcome: "complete",
      error: "",
      ejected: true,
      ejectReason: "",
      ...o,
    });
    const done = flashJob(start, {
      type: "drivesEnded",
      outcomes: [
        outcome("/dev/sdb"),
        outcome("/dev/sdc", { outcome: "failed", error: "gone", ejected: null }),
        outcome("/dev/sdd", { outcome: "stopped", ejected: false, ejectReason: "busy" }),
      ],
    });
    expect(done).toEqual({
      stage: "ended",
      job: "burn",
      drives: [
        run({ progress: 100, outcome: "succeeded", eject: { ejected: true, reason: "" } }),
        { ...freshRun("/dev/sdc"), outcome: "failed", error: "gone", reason: "gone" },
        {
          ...freshRun("/dev/sdd"),
          outcome: "stopped",
          eject: { ejected: false, reason: "busy" },
        },
      ],
    });
    // A late snapshot changes nothing once the call has answered.
    expect(flashJob(done, { type: "drives", drives: [progress("/dev/sdb")] })).toEqual(done);

    const refused = reduce(
      start,
      { type: "reason", reason: "/dev/sdc holds the running system: refused" },
      { type: "failed", error: "exit status 4" },
    );
    expect(refused).toMatchObject({ stage: "ended", refused: true });
    expect(refused.drives.map((d) => [d.outcome, d.error, d.reason])).toEqual(
      Array(3).fill(["failed", "exit status 4", "/dev/sdc holds the running system: refused"]),
    );
  });

  it("asks before stopping every drive", () => {
    expect(questionOf(running(request, [run(), run()], "asked"))).toEqual({
      kind: "stop",
      notice: {
        title: "Stop writing to 3 drives?",
        device: "/dev/sdb, /dev/sdc, /dev/sdd",
        contents: "The drives will hold no usable data until they are flashed or restored again.",
        warnings: [],
      },
    });
  });
});
