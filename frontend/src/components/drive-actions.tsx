import { Button } from "@/components/button";
import { CheckBox } from "@/components/check-box";
import { SaveAction } from "@/components/save-image";
import type { ChosenDrive, JobRequest } from "@/lib/flash-job";
import { _ } from "@/lib/i18n";

const text = {
  ejectWhenDone: _("Eject when done"),
  restore: _("Restore drive"),
};

interface DriveActionsProps {
  ejectWhenDone: boolean;
  onEjectWhenDoneChange(eject: boolean): void;
  /** The chosen drive; its device path is "" when none is chosen, and nothing is offered. */
  drive: ChosenDrive;
  /** A job runs: the drive cannot be restored or saved now. */
  busy: boolean;
  /** Drawn as the screen's main action (after a stopped burn). */
  restoreSuggested: boolean;
  onRestore(): void;
  /** Starts a save of the drive into the file chosen in the Save dialog. */
  onSave(request: JobRequest): void;
}

/** The row under the form: "Eject when done" for every job, and for the chosen drive "Save as
 *  image…" to read it into a file, and "Restore drive" to give it back as one empty FAT32
 *  partition. */
export function DriveActions({
  ejectWhenDone,
  onEjectWhenDoneChange,
  drive,
  busy,
  restoreSuggested,
  onRestore,
  onSave,
}: DriveActionsProps) {
  return (
    // As tall with the drive's actions as without them: choosing a drive moves nothing else.
    <div
      data-slot="drive-actions"
      className="flex min-h-8 flex-wrap items-center justify-between gap-x-4 gap-y-2"
    >
      <CheckBox checked={ejectWhenDone} onCheckedChange={onEjectWhenDoneChange}>
        {text.ejectWhenDone}
      </CheckBox>
      {drive.devicePath !== "" && (
        <div className="flex flex-wrap items-center gap-x-4 gap-y-2 md:justify-end">
          <SaveAction drive={drive} busy={busy} onSave={onSave} />
          <Button
            variant={restoreSuggested ? "default" : "outline"}
            size="sm"
            disabled={busy}
            onClick={onRestore}
          >
            {text.restore}
          </Button>
        </div>
      )}
    </div>
  );
}
