import { useState } from "react";
import { SaveFileDialog, type SavedImage } from "@/bridge";
import { Button } from "@/components/button";
import { CheckBox } from "@/components/check-box";
import type { ChosenDrive, JobRequest } from "@/lib/flash-job";
import { _, fill } from "@/lib/i18n";
import { hasPartitionTable, suggestedImageName } from "@/lib/save-name";
import { sizeText } from "@/lib/size-text";

const text = {
  save: _("Save as image…"),
  usedOnly: _("Only up to the last partition"),
  saved: _("✓ Image saved"),
  where: _("{path} ({size}), its SHA-256 beside it"),
  whereUnknownSize: _("{path}, its SHA-256 beside it"),
  flash: _("Flash this image"),
};

interface SaveActionProps {
  drive: ChosenDrive;
  /** A job runs: nothing can be saved now. */
  busy: boolean;
  onSave(request: JobRequest): void;
}

/** "Save as image…" for the chosen drive, and whether to save it only up to the end of its last
 *  partition: ticked at first for a drive with a partition table (the rest is free space), and
 *  the choice kept while the same drive stays chosen. The button asks the desktop's Save dialog
 *  for the file; a cancelled or failed dialog starts nothing. */
export function SaveAction({ drive, busy, onSave }: SaveActionProps) {
  const [choice, setChoice] = useState<{ devicePath: string; usedOnly: boolean } | null>(null);
  const usedOnly =
    choice?.devicePath === drive.devicePath ? choice.usedOnly : hasPartitionTable(drive.record);

  async function save() {
    let outputPath: string;
    try {
      outputPath = await SaveFileDialog(suggestedImageName(drive.record, new Date()));
    } catch {
      return;
    }
    if (outputPath !== "") onSave({ job: "save", drives: [drive], outputPath, usedOnly });
  }

  return (
    <div data-slot="save-action" className="flex flex-wrap items-center gap-x-4 gap-y-2">
      <CheckBox
        checked={usedOnly}
        onCheckedChange={(checked) =>
          setChoice({ devicePath: drive.devicePath, usedOnly: checked })
        }
      >
        {text.usedOnly}
      </CheckBox>
      <Button variant="outline" size="sm" disabled={busy} onClick={() => void save()}>
        {text.save}
      </Button>
    </div>
  );
}

/** Where a save put the image and how large it is, and the offer to flash it. */
export function SavedReport({
  saved,
  onFlash,
}: {
  saved: SavedImage;
  onFlash(path: string): void;
}) {
  const where =
    saved.bytes !== null
      ? fill(text.where, { path: saved.path, size: sizeText(saved.bytes) })
      : fill(text.whereUnknownSize, { path: saved.path });
  return (
    <div data-slot="saved" className="flex flex-col items-center gap-2">
      <p className="text-sm font-medium tracking-wide text-primary">{text.saved}</p>
      <p className="text-xs [overflow-wrap:anywhere] text-foreground">{where}</p>
      <Button variant="outline" size="sm" onClick={() => onFlash(saved.path)}>
        {text.flash}
      </Button>
    </div>
  );
}
