import { useId } from "react";
import { Button } from "@/components/button";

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
  const id = `${useId()}-eject`;
  return (
    // As tall with Restore drive as without it: choosing a drive moves nothing else.
    <div data-slot="drive-actions" className="flex min-h-8 items-center justify-between gap-4">
      <label
        htmlFor={id}
        className="flex shrink-0 cursor-pointer items-center gap-2 text-xs text-muted-foreground"
      >
        <input
          id={id}
          type="checkbox"
          className="cursor-pointer accent-primary focus-ring"
          checked={ejectWhenDone}
          onChange={(e) => onEjectWhenDoneChange(e.target.checked)}
        />
        Eject when done
      </label>
      {canRestore && (
        <Button
          variant={restoreSuggested ? "default" : "outline"}
          size="sm"
          disabled={busy}
          onClick={onRestore}
        >
          Restore drive
        </Button>
      )}
    </div>
  );
}
