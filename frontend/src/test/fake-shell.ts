// A stand-in for what the desktop shell installs in the page: the bindings namespace
// and the event API. Tests drive the back end's side through it.
import { vi, type Mock } from "vitest";
import type { DriveRecord, ImageKind, PartitionRecord, PublishedSum } from "@/bridge";

type Callback = (...data: unknown[]) => void;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeShell {
  ListUSB: Mock<() => Promise<DriveRecord[] | null>>;
  OpenFileDialog: Mock<() => Promise<string>>;
  InspectImage: Mock<(path: string) => Promise<ImageKind>>;
  BurnISO: Mock<
    (imagePath: string, devicePath: string, reformat: boolean, eject?: boolean) => Promise<null>
  >;
  StopBurn: Mock<() => Promise<boolean>>;
  FormatUSB: Mock<(devicePath: string, eject?: boolean) => Promise<null>>;
  /** No sums file beside any image unless a test says otherwise. */
  FindChecksum: Mock<(imagePath: string) => Promise<PublishedSum | null>>;
  /** Answers at once with a digest of zeros unless a test says otherwise. */
  ChecksumImage: Mock<(imagePath: string) => Promise<string>>;
  CancelChecksum: Mock<() => Promise<null>>;
  /** Delivers an event to every live subscription, as the shell does. */
  emit(name: string, ...data: unknown[]): void;
  subscriptions(name: string): number;
}

/** A partition as the back end reports it: by default an unlabelled, unmounted FAT32 one. */
export function partition(overrides: Partial<PartitionRecord> = {}): PartitionRecord {
  return {
    name: "sdb1",
    label: "",
    format: "vfat",
    size: "15.4 GB",
    used: "",
    mountpoint: "",
    partType: "0xc",
    osRelease: "",
    windows: false,
    ...overrides,
  };
}

/** A 15.4 GB SanDisk Ultra holding one partition of its `format` (none when that is ""). */
export function drive(overrides: Partial<DriveRecord> = {}): DriveRecord {
  const blockDevice = overrides.blockDevice ?? "sdb";
  const format = overrides.format ?? "vfat";
  return {
    blockDevice,
    devicePath: `/dev/${blockDevice}`,
    manufacturer: "SanDisk",
    product: "Ultra",
    vendor: "0781",
    capacity: "15.4 GB",
    format,
    sizeBytes: 15_376_318_464,
    contentsKnown: true,
    partitions: format === "" ? [] : [partition({ name: `${blockDevice}1`, format })],
    ...overrides,
  };
}

export function installFakeShell(devices: DriveRecord[] | null = []): FakeShell {
  const subs = new Map<string, Set<{ cb: Callback; left: number }>>();
  const shell: FakeShell = {
    ListUSB: vi.fn(() => Promise.resolve(devices)),
    OpenFileDialog: vi.fn(() => Promise.resolve("")),
    InspectImage: vi.fn(() =>
      Promise.resolve<ImageKind>({ kind: "raw", volumeLabel: "", problem: "" }),
    ),
    BurnISO: vi.fn(() => Promise.resolve(null)),
    FindChecksum: vi.fn(() => Promise.resolve(null)),
    ChecksumImage: vi.fn(() => Promise.resolve("0".repeat(64))),
    CancelChecksum: vi.fn(() => Promise.resolve(null)),
    StopBurn: vi.fn(() => Promise.resolve(true)),
    FormatUSB: vi.fn(() => Promise.resolve(null)),
    emit(name, ...data) {
      for (const sub of [...(subs.get(name) ?? [])]) {
        if (sub.left === 0) continue;
        if (sub.left > 0) sub.left -= 1;
        sub.cb(...data);
      }
    },
    subscriptions: (name) => subs.get(name)?.size ?? 0,
  };
  window.bindings = {
    main: {
      App: {
        Greet: (name) => Promise.resolve(`Hello ${name}, It's show time!`),
        ListDir: () => Promise.resolve([]),
        ListUSB: () => shell.ListUSB(),
        InspectImage: (path) => shell.InspectImage(path),
        OpenFileDialog: () => shell.OpenFileDialog(),
        // Called with exactly the arguments the page passed: the optional eject as well.
        BurnISO: (...args) => shell.BurnISO(...args),
        StopBurn: () => shell.StopBurn(),
        FormatUSB: (...args) => shell.FormatUSB(...args),
        FindChecksum: (i) => shell.FindChecksum(i),
        ChecksumImage: (i) => shell.ChecksumImage(i),
        CancelChecksum: () => shell.CancelChecksum(),
      },
    },
  };
  window.shellEvents = {
    subscribe(name, cb, maxCount) {
      const set = subs.get(name) ?? new Set();
      subs.set(name, set);
      const sub = { cb, left: maxCount };
      set.add(sub);
      return () => set.delete(sub);
    },
  };
  return shell;
}
