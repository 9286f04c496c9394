import { useEffect } from "react";
import type { DriveRecord } from "@/bridge";
import { chosenDrive } from "@/lib/drive-text";
import type { useFlashForm } from "@/hooks/useFlashForm";

/** The form's drives among those listed: the drop-down's, those ticked below it while they are
 *  listed (a tick for a drive gone from the list is dropped), and the record that decides the
 *  format warning: one --format for the whole job, so a drive that is not FAT32 asks for it as
 *  the first would. */
export function useJobDrives(drives: DriveRecord[], form: ReturnType<typeof useFlashForm>) {
  const { devicePath, alsoDevices } = form.state;
  const chosen = chosenDrive(drives, devicePath);
  const also = alsoDevices.map((path) => chosenDrive(drives, path)).filter((d) => d.record);
  const listed = drives.map((d) => d.devicePath).join("\n");
  const { keepListed } = form;
  useEffect(() => keepListed(listed === "" ? [] : listed.split("\n")), [listed, keepListed]);
  const gateRecord =
    [chosen, ...also].find((d) => d.record !== undefined && d.record.format !== "vfat")?.record ??
    chosen.record;
  return { chosen, also, gateRecord };
}
