import { Button } from "@/components/button";
import { _ } from "@/lib/i18n";

const text = {
  flash: _("Flash"),
  burning: _("Burning..."),
  stop: _("Stop"),
  clear: _("Clear"),
};

interface FlashActionsProps {
  canFlash: boolean;
  /** A job runs: nothing else can be flashed now. */
  busy: boolean;
  /** A burn runs: Flash says so, and Stop stands where Clear stands. */
  burning: boolean;
  /** The ids of what says why Flash cannot go on (the format warning, the image's problem, the
   *  pasted sum's error), in reading order: Flash is described by them. */
  blockedBy: string[];
  /** The Stop button's id, for the screen to move the focus onto it. */
  stopId?: string;
  onFlash(): void;
  onStop(): void;
  onClear(): void;
}

/** The form's action column: Flash, and Clear (or Stop while a burn runs) beside it. */
export function FlashActions({
  canFlash,
  busy,
  burning,
  blockedBy,
  stopId,
  onFlash,
  onStop,
  onClear,
}: FlashActionsProps) {
  const describedBy = blockedBy.length > 0 ? blockedBy.join(" ") : undefined;
  return (
    <div className="flex min-w-0 flex-col justify-end gap-2">
      <div className="flex flex-wrap gap-2">
        <Button
          variant={canFlash ? "default" : "outline"}
          className="flex-1"
          disabled={!canFlash || busy}
          aria-describedby={describedBy}
          onClick={onFlash}
        >
          {burning ? text.burning : text.flash}
        </Button>
        {burning ? (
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
