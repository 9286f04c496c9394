import type { DriveOutcome, DriveRecord, ImageKind, PublishedSum, SavedImage } from "./index";

/** The operations of the back end's `App` object, as the shell installs them. Each call
 *  resolves with the operation's JSON value or rejects with its error text (a string). */
export interface AppBindings {
  Greet(name: string): Promise<string>;
  ListDir(path: string): Promise<string[]>;
  ListUSB(): Promise<DriveRecord[] | null>;
  InspectImage(path: string): Promise<ImageKind>;
  OpenFileDialog(): Promise<string>;
  FindChecksum(imagePath: string): Promise<PublishedSum | null>;
  ChecksumImage(imagePath: string): Promise<string>;
  CancelChecksum(): Promise<null>;
  BurnISO(imagePath: string, devicePath: string, reformat: boolean, eject?: boolean): Promise<null>;
  BurnISOToDrives(
    imagePath: string,
    devicePaths: string[],
    reformat: boolean,
    eject: boolean,
  ): Promise<DriveOutcome[]>;
  StopBurn(): Promise<boolean>;
  FormatUSB(devicePath: string, eject?: boolean): Promise<null>;
  SaveFileDialog(suggestedName: string): Promise<string>;
  SaveImage(devicePath: string, outputPath: string, usedOnly: boolean): Promise<SavedImage>;
}

export interface ShellEvents {
  /** Calls `callback` with the event's data values for at most `maxCount` deliveries
   *  (-1: unlimited); returns the function that removes this subscription. */
  subscribe(name: string, callback: (...data: unknown[]) => void, maxCount: number): () => void;
}

declare global {
  interface Window {
    bindings: { main: { App: AppBindings } };
    shellEvents: ShellEvents;
  }
}
