import { useId, useLayoutEffect, useRef } from "react";
import type { DriveRecord } from "@/bridge";
import { Button } from "@/components/button";
import { cn, fieldLabelClass } from "@/lib/utils";

const text = {
  label: "USB Device",
  refresh: "Refresh",
  none: "Choose device...",
  /** "Ultra (SanDisk) — 15.4 GB"; with no maker, "Ultra  — 15.4 GB". */
  option: (name: string, maker: string, capacity: string) => `${name} ${maker} — ${capacity}`,
  maker: (manufacturer: string) => `(${manufacturer})`,
};

/** A drive's option: product, maker and capacity, the kernel name standing in for a missing
 *  product. */
function driveLabel(drive: DriveRecord): string {
  const name = drive.product !== "" ? drive.product : drive.blockDevice;
  const maker = drive.manufacturer !== "" ? text.maker(drive.manufacturer) : "";
  return text.option(name, maker, drive.capacity);
}

interface DriveSelectProps {
  drives: DriveRecord[];
  /** The chosen drive's device path; "" for none. It may name a drive no longer listed. */
  value: string;
  onChange(devicePath: string): void;
  onRefresh(): void;
  /** The id of what describes the chosen drive, read after the drop-down's own text. */
  describedBy?: string;
}

/** The "USB Device" field: a drop-down of the drives with a Refresh link above it. */
export function DriveSelect({ drives, value, onChange, onRefresh, describedBy }: DriveSelectProps) {
  const id = `${useId()}-device`;
  const select = useRef<HTMLSelectElement>(null);
  const options = drives.map((d) => `${d.devicePath}\t${driveLabel(d)}`).join("\n");
  const drawn = useRef(false);
  useLayoutEffect(() => {
    // When it first appears the tree reads the options as they are: a rebuild then would only
    // draw the screen once more.
    if (!drawn.current) {
      drawn.current = true;
      return;
    }
    // WebKitGTK's accessibility tree keeps the options a drop-down had when a screen reader
    // first read it: a stick plugged in later would be shown but never heard. Rebuilding the
    // element's box makes the tree read the options again; the focus and the choice stay.
    const element = select.current;
    if (element === null) {
      return;
    }
    element.style.display = "none";
    void element.offsetHeight;
    element.style.display = "";
  }, [options]);
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <div className="flex items-center justify-between">
        <label htmlFor={id} aria-hidden="true" className={fieldLabelClass}>
          {text.label}
        </label>
        <Button
          variant="link"
          size="inline"
          className="rounded-none font-normal underline-offset-auto"
          onClick={onRefresh}
        >
          {text.refresh}
        </Button>
      </div>
      {/* Drawn by us rather than by the platform theme (which paints its own grey
          box in the web view), with a chevron of our own in place of the native one. */}
      <div className="relative">
        <select
          ref={select}
          id={id}
          aria-label={text.label}
          aria-describedby={describedBy}
          className={cn(
            "h-10 w-full appearance-none truncate rounded-sm border border-input bg-background",
            "py-2 pe-8 ps-3 text-sm text-foreground focus-ring focus-visible:border-ring",
          )}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        >
          <option value="">{text.none}</option>
          {drives.map((d) => (
            <option key={d.devicePath} value={d.devicePath}>
              {driveLabel(d)}
            </option>
          ))}
        </select>
        <svg
          aria-hidden="true"
          viewBox="0 0 16 16"
          className="pointer-events-none absolute top-1/2 end-3 size-4 -translate-y-1/2 text-muted-foreground"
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
  );
}
