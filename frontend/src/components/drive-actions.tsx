import { Button } from "@/components/button";
import { CheckBox } from "@/components/check-box";
import { _ } from "@/lib/i18n";

const text = {
  ejectWhenDone: _("Eject when done"),
  restore: _("Restore drive"),
};

interface DriveActionsProps {
  ejectWhenDone: boolean;
  onEjectWhenDoneChange(eject: boolean): void;
  /** Offers "Restore drive" for the chosen drive; false when no drive is chosen. */
  canRestore: boolean;
  /** A job runs: the drive cannot be restored now. */
  busy: boolean;
  /** Drawn as the screen's main action (after a stopped burn). */
  restoreSuggested: boolean;
  onRestore(): void;
}

/** The row under the form: "Eject when done" for every job, and "Restore drive" to give the
 *  chosen drive back as one empty FAT32 partition. */
export function DriveActions({
  ejectWhenDone,
  onEjectWhenDoneChange,
  canRestore,
  busy,
  restoreSuggested,
  onRestore,
}: DriveActionsProps) {
  return (
    // As tall with Restore drive as without it: choosing a drive moves nothing else.
    <div data-slot="drive-actions" className="flex min-h-8 items-center justify-between gap-4">
      <CheckBox checked={ejectWhenDone} onCheckedChange={onEjectWhenDoneChange}>
        {text.ejectWhenDone}
      </CheckBox>
      {canRestore && (
        <Button
          variant={restoreSuggested ? "default" : "outline"}
          size="sm"
          disabled={busy}
          onClick={onRestore}
        >
          {text.restore}
        </Button>
      )}
    </div>
  );
}
