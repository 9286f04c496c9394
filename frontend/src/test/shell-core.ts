// What both stand-ins for the desktop shell share: the drive records they offer, and the
// bindings namespace with the event API as the shell installs them. The unit tests' stand-in
// (fake-shell.ts) imports it; the page tests (tests/page/fixtures.ts) import it too and run
// `installShell` inside Chromium from its source text, so that function uses nothing from
// outside its own body. This module imports types only, so that Playwright's Node loads it too.
import type { DriveRecord, PartitionRecord } from "../bridge";
import type { AppBindings } from "../bridge/shell";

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

/** The back end's operations a stand-in answers itself; Greet and ListDir are the same in all. */
export type AppOperations = Omit<AppBindings, "Greet" | "ListDir">;

/** The shell's side of its event API, for a test to drive. */
export interface ShellEventSource {
  /** Delivers an event to every live subscription, as the shell does. */
  emit(name: string, ...data: unknown[]): void;
  subscriptions(name: string): number;
}

/** Installs `window.bindings` answering with `app`, and `window.shellEvents`. */
export function installShell(app: AppOperations): ShellEventSource {
  const subs = new Map<string, Set<{ cb: (...data: unknown[]) => void; left: number }>>();
  window.bindings = {
    main: {
      App: {
        Greet: async (name) => `Hello ${name}, It's show time!`,
        ListDir: async () => [],
        ...app,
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
  return {
    emit(name, ...data) {
      for (const sub of [...(subs.get(name) ?? [])]) {
        if (sub.left === 0) continue;
        if (sub.left > 0) sub.left -= 1;
        sub.cb(...data);
      }
    },
    subscriptions: (name) => subs.get(name)?.size ?? 0,
  };
}
