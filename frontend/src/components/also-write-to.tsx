import { useId } from "react";
import type { DriveRecord } from "@/bridge";
import { CheckBox } from "@/components/check-box";
import { driveLabel } from "@/lib/drive-text";
import { _ } from "@/lib/i18n";

const text = {
  label: _("Also write to"),
};

interface AlsoWriteToProps {
  drives: DriveRecord[];
  /** The drop-down's drive, not offered here. */
  first: string;
  /** The drives ticked. */
  chosen: string[];
  onChange(devicePath: string, chosen: boolean): void;
}

/** With two drives or more listed, a box for each drive besides the drop-down's, named as the
 *  drop-down names it: the same image goes to every drive ticked, in one job. Nothing is ticked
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
        {text.label}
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
