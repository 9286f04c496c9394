// Client functions for the back end. Each returns the shell's promise unchanged: it
// resolves with the operation's value or rejects with the error text.

/** One USB whole disk as the back end reports it; every field is text, possibly empty. */
export interface DriveRecord {
  blockDevice: string;
  devicePath: string;
  manufacturer: string;
  product: string;
  vendor: string;
  capacity: string;
  format: string;
}

export function ListUSB(): Promise<DriveRecord[] | null> {
  return window.bindings.main.App.ListUSB();
}

export function OpenFileDialog(): Promise<string> {
  return window.bindings.main.App.OpenFileDialog();
}

export function BurnISO(imagePath: string, devicePath: string, reformat: boolean): Promise<null> {
  return window.bindings.main.App.BurnISO(imagePath, devicePath, reformat);
}

/** Subscribes for every delivery of the event; returns the function that unsubscribes. */
export function subscribeEvent(name: string, callback: (...data: unknown[]) => void): () => void {
  return window.shellEvents.subscribe(name, callback, -1);
}
