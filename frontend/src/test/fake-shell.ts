// A stand-in for what the desktop shell installs in the page: the bindings namespace
// and the event API (shell-core.ts), each operation a mock. Tests drive the back end's side
// through it.
import { vi, type Mock } from "vitest";
import type { DriveOutcome, DriveRecord, ImageKind, PublishedSum, SavedImage } from "@/bridge";
import { installShell, type ShellEventSource } from "./shell-core";

export { drive, partition } from "./shell-core";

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

export interface FakeShell extends ShellEventSource {
  ListUSB: Mock<() => Promise<DriveRecord[] | null>>;
  OpenFileDialog: Mock<() => Promise<string>>;
  InspectImage: Mock<(path: string) => Promise<ImageKind>>;
  BurnISO: Mock<
    (imagePath: string, devicePath: string, reformat: boolean, eject?: boolean) => Promise<null>
  >;
  /** Answers every drive complete unless a test says otherwise. */
  BurnISOToDrives: Mock<
    (
      imagePath: string,
      devicePaths: string[],
      reformat: boolean,
      eject: boolean,
    ) => Promise<DriveOutcome[]>
  >;
  StopBurn: Mock<() => Promise<boolean>>;
  FormatUSB: Mock<(devicePath: string, eject?: boolean) => Promise<null>>;
  /** No sums file beside any image unless a test says otherwise. */
  FindChecksum: Mock<(imagePath: string) => Promise<PublishedSum | null>>;
  /** Answers at once with a digest of zeros unless a test says otherwise. */
  ChecksumImage: Mock<(imagePath: string) => Promise<string>>;
  CancelChecksum: Mock<() => Promise<null>>;
  /** Cancelled ("") unless a test says otherwise. */
  SaveFileDialog: Mock<(suggestedName: string) => Promise<string>>;
  SaveImage: Mock<
    (devicePath: string, outputPath: string, usedOnly: boolean) => Promise<SavedImage>
  >;
}

export function installFakeShell(devices: DriveRecord[] | null = []): FakeShell {
  const shell: FakeShell = {
    ListUSB: vi.fn(() => Promise.resolve(devices)),
    OpenFileDialog: vi.fn(() => Promise.resolve("")),
    InspectImage: vi.fn(() =>
      Promise.resolve<ImageKind>({ kind: "raw", volumeLabel: "", problem: "" }),
    ),
    BurnISO: vi.fn(() => Promise.resolve(null)),
    BurnISOToDrives: vi.fn((_image: string, devicePaths: string[]) =>
      Promise.resolve(
        devicePaths.map((devicePath): DriveOutcome => ({
          devicePath,
          outcome: "complete",
          error: "",
          ejected: null,
          ejectReason: "",
        })),
      ),
    ),
    FindChecksum: vi.fn(() => Promise.resolve(null)),
    ChecksumImage: vi.fn(() => Promise.resolve("0".repeat(64))),
    CancelChecksum: vi.fn(() => Promise.resolve(null)),
    StopBurn: vi.fn(() => Promise.resolve(true)),
    FormatUSB: vi.fn(() => Promise.resolve(null)),
    SaveFileDialog: vi.fn(() => Promise.resolve("")),
    SaveImage: vi.fn((_device: string, path: string) => Promise.resolve({ path, bytes: 1e9 })),
    ...installShell({
      ListUSB: () => shell.ListUSB(),
      InspectImage: (path) => shell.InspectImage(path),
      OpenFileDialog: () => shell.OpenFileDialog(),
      // Called with exactly the arguments the page passed: the optional eject as well.
      BurnISO: (...args) => shell.BurnISO(...args),
      BurnISOToDrives: (...args) => shell.BurnISOToDrives(...args),
      StopBurn: () => shell.StopBurn(),
      FormatUSB: (...args) => shell.FormatUSB(...args),
      FindChecksum: (i) => shell.FindChecksum(i),
      ChecksumImage: (i) => shell.ChecksumImage(i),
      CancelChecksum: () => shell.CancelChecksum(),
      SaveFileDialog: (name) => shell.SaveFileDialog(name),
      SaveImage: (...args) => shell.SaveImage(...args),
    }),
  };
  return shell;
}
