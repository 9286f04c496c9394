import { useId, useLayoutEffect, useRef } from "react";
import type { DriveRecord } from "@/bridge";
import { Button } from "@/components/button";
import { CheckBox } from "@/components/check-box";
import { _, fill, formatSize } from "@/lib/i18n";
import { cn, fieldLabelClass } from "@/lib/utils";

const text = {
  label: _("USB Device"),
  refresh: _("Refresh"),
  none: _("Choose device..."),
  also: _("Also write to"),
  /** "Ultra (SanDisk) — 15.4 GB"; with no maker, "Ultra  — 15.4 GB". */
  option: (name: string, maker: string, capacity: string) =>
    fill(_("{name} {maker} — {capacity}"), { name, maker, capacity: formatSize(capacity) }),
  maker: (manufacturer: string) => fill(_("({manufacturer})"), { manufacturer }),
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

interface AlsoWriteToProps {
  drives: DriveRecord[];
  /** The drop-down's drive, not offered here. */
  first: string;
  /** The drives ticked. */
  chosen: string[];
  onChange(devicePath: string, chosen: boolean): void;
}

/** With two drives or more listed, a box under the form for each drive besides the drop-down's,
 *  named as the drop-down names it: the same image goes to every drive ticked, in one job. Nothing is ticked
 *  but by the user. A group named by its words rather than a fieldset: WebKitGTK draws a
 *  fieldset's legend on a line of its own. */
export function AlsoWriteTo({ drives, first, chosen, onChange }: AlsoWriteToProps) {
  const labelId = `${useId()}-also`;
  if (drives.length < 2) return null;
  const others = drives.filter((d) => d.devicePath !== first);
  return (
    <div
      role="group"
      aria-labelledby={labelId}
      data-slot="also-write-to"
      className="-mb-4 flex min-w-0 flex-wrap items-center gap-x-4 gap-y-1"
    >
      <p id={labelId} className="text-xs text-muted-foreground">
        {text.also}
      </p>
      {others.map((d) => (
        <CheckBox
          key={d.devicePath}
          checked={chosen.includes(d.devicePath)}
          onCheckedChange={(on) => onChange(d.devicePath, on)}
        >
          {driveLabel(d)}
        </CheckBox>
      ))}
    </div>
  );
}
