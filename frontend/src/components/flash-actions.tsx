import { Button } from "@/components/button";
import type { Job } from "@/lib/flash-job";
import { _ } from "@/lib/i18n";

const text = {
  flash: _("Flash"),
  burning: _("Burning..."),
  stop: _("Stop"),
  clear: _("Clear"),
};

interface FlashActionsProps {
  canFlash: boolean;
  /** The job running, if any: nothing else can be flashed now. While a burn runs Flash says so;
   *  while a burn or a save runs, Stop stands where Clear stands. */
  running: Job | null;
  /** The ids of what says why Flash cannot go on (the format warning, the image's problem, the
   *  pasted sum's error), in reading order: Flash is described by them. */
  blockedBy: string[];
  /** The Stop button's id, for the screen to move the focus onto it. */
  stopId?: string;
  onFlash(): void;
  onStop(): void;
  onClear(): void;
}

/** The form's action column: Flash, and Clear (or Stop while a burn or a save runs) beside it. */
export function FlashActions({
  canFlash,
  running,
  blockedBy,
  stopId,
  onFlash,
  onStop,
  onClear,
}: FlashActionsProps) {
  const describedBy = blockedBy.length > 0 ? blockedBy.join(" ") : undefined;
  const burning = running === "burn";
  return (
    <div className="flex min-w-0 flex-col justify-end gap-2">
      <div className="flex flex-wrap gap-2">
        <Button
          variant={canFlash ? "default" : "outline"}
          className="flex-1"
          disabled={!canFlash || running !== null}
          aria-describedby={describedBy}
          onClick={onFlash}
        >
          {burning ? text.burning : text.flash}
        </Button>
        {burning || running === "save" ? (
          <Button id={stopId} variant="destructive" onClick={onStop}>
            {text.stop}
          </Button>
        ) : (
          <Button variant="destructive" onClick={onClear}>
            {text.clear}
          </Button>
        )}
      </div>
    </div>
  );
}
