import type { DriveRecord } from "@/bridge";
import { driveName, partitionLine, type ChosenDrive } from "@/lib/drive-text";
import { _, fill, formatSize } from "@/lib/i18n";
import { cn } from "@/lib/utils";

const text = {
  gone: _(" · no longer listed"),
  vendor: (vendor: string) => fill(_(" · USB vendor {vendor}"), { vendor }),
  sizeAndPath: (capacity: string, devicePath: string) =>
    fill(_(" · {capacity} · {devicePath}"), { capacity: formatSize(capacity), devicePath }),
  unreadable: _("What it holds could not be read."),
  empty: _("Empty: no partition, no file system."),
};

interface DriveDetailsProps {
  /** The element's id, for the drop-down's description. */
  id: string;
  /** The chosen drive's record; undefined when it is no longer listed. */
  drive: DriveRecord | undefined;
  devicePath: string;
  className?: string;
}

/** The chosen drive in full, never cut: name, maker, capacity, device path, and what it holds
 *  now (each partition's label, file system, size, use and mount), "Empty" or "unknown". */
export function DriveDetails({ id, drive, devicePath, className }: DriveDetailsProps) {
  return (
    <div
      id={id}
      data-slot="drive-details"
      className={cn(
        "flex flex-col gap-1 text-xs text-muted-foreground [overflow-wrap:anywhere]",
        className,
      )}
    >
      {drive === undefined ? (
        <p>
          <span className="text-sm text-foreground">{devicePath}</span>
          {text.gone}
        </p>
      ) : (
        <>
          <p>
            <span className="text-sm font-medium text-foreground">{driveName(drive)}</span>
            {drive.manufacturer === "" && drive.vendor !== "" && text.vendor(drive.vendor)}
            {text.sizeAndPath(drive.capacity, drive.devicePath)}
          </p>
          {!drive.contentsKnown ? (
            <p>{text.unreadable}</p>
          ) : drive.partitions.length === 0 ? (
            <p>{text.empty}</p>
          ) : (
            // Paragraphs, not a list: WebKit leaves a list's items out of the description it
            // gives the drop-down.
            drive.partitions.map((p) => <p key={p.name}>{partitionLine(drive, p)}</p>)
          )}
        </>
      )}
    </div>
  );
}

/** The details of every drive of the next job, close under the fields they belong to (not a
 *  whole row gap away): the drop-down's, whose id describes it, then each ticked below it. */
export function JobDrivesDetails({ id, drives }: { id: string; drives: ChosenDrive[] }) {
  const [first, ...also] = drives;
  return (
    <>
      {first.devicePath !== "" && (
        <DriveDetails
          id={id}
          drive={first.record}
          devicePath={first.devicePath}
          className="-mt-4"
        />
      )}
      {also.map((d) => (
        <DriveDetails
          key={d.devicePath}
          id={`${id}-${d.devicePath}`}
          drive={d.record}
          devicePath={d.devicePath}
          className="-mt-4"
        />
      ))}
    </>
  );
}
