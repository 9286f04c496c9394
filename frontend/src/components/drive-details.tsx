import type { DriveRecord } from "@/bridge";
import { driveName, partitionLine } from "@/lib/drive-text";
import { cn } from "@/lib/utils";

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
          <span className="text-sm text-foreground">{devicePath}</span> · no longer listed
        </p>
      ) : (
        <>
          <p>
            <span className="text-sm font-medium text-foreground">{driveName(drive)}</span>
            {drive.manufacturer === "" && drive.vendor !== "" && ` · USB vendor ${drive.vendor}`}
            {` · ${drive.capacity} · ${drive.devicePath}`}
          </p>
          {!drive.contentsKnown ? (
            <p>What it holds could not be read.</p>
          ) : drive.partitions.length === 0 ? (
            <p>Empty: no partition, no file system.</p>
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
