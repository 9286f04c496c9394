import { useCallback, useEffect, useId, useState } from "react";
import { useNavigate } from "@tanstack/react-router";
import { BurnISO, ListUSB, OpenFileDialog, subscribeEvent, type DriveRecord } from "@/bridge";
import { Button } from "@/components/button";
import { Wordmark } from "@/components/wordmark";
import { cn } from "@/lib/utils";

/** Outcome of the last BurnISO call made on this screen. */
type BurnOutcome = "none" | "succeeded" | "failed";

const labelClass = "text-xs font-medium uppercase tracking-wider text-muted-foreground";
const focusRing =
  "focus-visible:outline-[3px] focus-visible:outline-offset-1 focus-visible:outline-solid";
const fieldClass = cn(
  "h-10 rounded-sm border border-border px-3 py-2 text-sm",
  "focus-visible:border-ring",
  focusRing,
);

/** "product (manufacturer) — capacity", the kernel name standing in for a missing product. */
function driveLabel(drive: DriveRecord): string {
  const name = drive.product !== "" ? drive.product : drive.blockDevice;
  const maker = drive.manufacturer !== "" ? `(${drive.manufacturer})` : "";
  return `${name} ${maker} — ${drive.capacity}`;
}

export function IndexPage() {
  const navigate = useNavigate();
  const ids = useId();
  const deviceId = `${ids}-device`;

  const [devices, setDevices] = useState<DriveRecord[]>([]);
  const [selectedDevice, setSelectedDevice] = useState("");
  const [isoName, setIsoName] = useState("");
  const [isoPath, setIsoPath] = useState("");
  const [reformat, setReformat] = useState(false);
  const [progress, setProgress] = useState(0);
  const [burning, setBurning] = useState(false);
  const [errorText, setErrorText] = useState("");
  const [outcome, setOutcome] = useState<BurnOutcome>("none");

  const selectedRecord = devices.find((d) => d.devicePath === selectedDevice);
  const isFat32 = selectedRecord?.format === "vfat";
  const hasIsoSuffix = isoName.endsWith(".iso");
  const canFlash = selectedDevice !== "" && isoName !== "" && hasIsoSuffix && (isFat32 || reformat);
  const showFormatSection = selectedDevice !== "" && !isFat32;
  const formatName = selectedRecord?.format || "unknown";

  // A refresh replaces the list only; the current choice stays even if its drive is gone.
  const refreshDevices = useCallback(async () => {
    try {
      const list = await ListUSB();
      setDevices(list ?? []);
    } catch (err) {
      console.error("ListUSB error:", err);
    }
  }, []);

  useEffect(() => {
    void refreshDevices();
  }, [refreshDevices]);

  useEffect(
    () =>
      subscribeEvent("burn:progress", (value) => {
        setProgress(Number(value));
      }),
    [],
  );

  async function chooseImage() {
    let path: string;
    try {
      path = await OpenFileDialog();
    } catch {
      return;
    }
    if (path === "") return; // cancelled: keep the current image
    setIsoName(path.slice(path.lastIndexOf("/") + 1));
    setIsoPath(path);
  }

  function chooseDevice(devicePath: string) {
    setSelectedDevice(devicePath);
    setReformat(false);
  }

  async function flash() {
    setBurning(true);
    setProgress(0);
    setErrorText("");
    setOutcome("none");
    try {
      await BurnISO(isoPath, selectedDevice, reformat);
      setOutcome("succeeded");
    } catch (err) {
      setErrorText(String(err));
      setOutcome("failed");
    } finally {
      setBurning(false);
    }
  }

  function clear() {
    setSelectedDevice("");
    setIsoName("");
    setIsoPath("");
    setErrorText("");
    setReformat(false);
    setProgress(0);
    setOutcome("none");
  }

  // Progress can arrive from a burn this screen did not start (one begun before it was
  // mounted): that reads "Writing..." until a call made here has returned.
  const caption = burning
    ? "Writing..."
    : outcome === "succeeded"
      ? "Complete"
      : outcome === "failed"
        ? "Failed"
        : "Writing...";
  const barWidth = Math.min(100, Math.max(0, progress));

  return (
    <main className="relative flex min-h-svh flex-col items-center justify-center gap-12 bg-background px-8">
      <Button
        variant="outline"
        size="sm"
        className="absolute top-6 right-6"
        onClick={() => void navigate({ to: "/about" })}
      >
        About
      </Button>

      <div className="flex flex-col items-center gap-2 text-center">
        <h1>
          <Wordmark />
        </h1>
        <p className="text-sm text-muted-foreground">Flash ISO images to USB drives</p>
      </div>

      <section
        aria-label="Flash"
        data-slot="card"
        className="flex w-4/5 flex-col gap-8 rounded-lg border border-border p-8"
      >
        <div className="grid grid-cols-3 gap-6">
          <div className="flex min-w-0 flex-col gap-2">
            <div className="flex items-center justify-between">
              <label htmlFor={deviceId} className={labelClass}>
                USB Device
              </label>
              <button
                type="button"
                className={cn("text-xs text-primary underline", focusRing)}
                onClick={() => void refreshDevices()}
              >
                Refresh
              </button>
            </div>
            {/* Drawn by us rather than by the platform theme (which paints its own grey
                box in the web view), with a chevron of our own in place of the native one. */}
            <div className="relative">
              <select
                id={deviceId}
                className={cn(
                  fieldClass,
                  "w-full appearance-none truncate bg-background pr-8 text-foreground",
                )}
                value={selectedDevice}
                onChange={(e) => chooseDevice(e.target.value)}
              >
                <option value="">Choose device...</option>
                {devices.map((d) => (
                  <option key={d.devicePath} value={d.devicePath}>
                    {driveLabel(d)}
                  </option>
                ))}
              </select>
              <svg
                aria-hidden="true"
                viewBox="0 0 16 16"
                className="pointer-events-none absolute top-1/2 right-3 size-4 -translate-y-1/2 text-muted-foreground"
              >
                <path
                  d="M4 6l4 4 4-4"
                  fill="none"
                  stroke="currentColor"
                  strokeWidth="1.5"
                  strokeLinecap="round"
                  strokeLinejoin="round"
                />
              </svg>
            </div>
          </div>

          <div className="flex min-w-0 flex-col gap-2">
            <span className={labelClass}>ISO File</span>
            <button
              type="button"
              className={cn(
                fieldClass,
                "flex w-full items-center bg-transparent text-left text-muted-foreground",
              )}
              onClick={() => void chooseImage()}
            >
              <span className="truncate">{isoName !== "" ? isoName : "Browse..."}</span>
            </button>
            {isoName !== "" && (
              <p className="truncate text-xs text-muted-foreground" title={isoPath}>
                {isoPath}
              </p>
            )}
            {isoName !== "" && !hasIsoSuffix && (
              <p className="text-xs text-destructive">File must be a .iso image</p>
            )}
          </div>

          <div className="flex min-w-0 flex-col justify-end gap-2">
            <div className="flex gap-2">
              <Button
                variant={canFlash ? "default" : "outline"}
                className="flex-1"
                disabled={!canFlash || burning}
                onClick={() => void flash()}
              >
                {burning ? "Burning..." : "Flash"}
              </Button>
              <Button variant="destructive" onClick={clear}>
                Clear
              </Button>
            </div>
          </div>
        </div>

        {showFormatSection && (
          <div
            data-slot="format-warning"
            className="flex flex-col gap-2 border-t border-border pt-4"
          >
            <div className="flex items-center gap-4">
              <p className="shrink-0 text-xs text-destructive">
                Format incompatible ({formatName}) — must be FAT32.
              </p>
              <label className="flex shrink-0 cursor-pointer items-center gap-2 text-xs text-muted-foreground">
                <input
                  type="checkbox"
                  className={cn("cursor-pointer accent-primary", focusRing)}
                  checked={reformat}
                  onChange={(e) => setReformat(e.target.checked)}
                />
                Reformat before flashing
              </label>
            </div>
            {errorText !== "" && (
              <p role="alert" className="text-xs text-destructive">
                {errorText}
              </p>
            )}
          </div>
        )}

        {(burning || progress > 0) && (
          <div data-slot="progress" className="flex flex-col gap-2">
            <div
              role="progressbar"
              aria-label="Write progress"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={barWidth}
              className="h-1.5 w-full overflow-hidden rounded-full bg-border"
            >
              <div
                className="h-1.5 rounded-full bg-primary transition-[width] duration-300"
                style={{ width: `${barWidth}%` }}
              />
            </div>
            <div className="flex justify-between text-xs text-muted-foreground">
              <span>{caption}</span>
              <span>{progress}%</span>
            </div>
          </div>
        )}

        {!showFormatSection && errorText !== "" && (
          <p role="alert" className="text-xs text-destructive">
            {errorText}
          </p>
        )}
      </section>

      {!burning && progress === 100 && outcome === "succeeded" && (
        <p className="text-sm font-medium tracking-wide text-primary">✓ Burn complete</p>
      )}
    </main>
  );
}
