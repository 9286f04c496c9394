import { Button } from "@/components/button";

const text = {
  flash: "Flash",
  burning: "Burning...",
  stop: "Stop",
  clear: "Clear",
};

interface FlashActionsProps {
  canFlash: boolean;
  /** A job runs: nothing else can be flashed now. */
  busy: boolean;
  /** A burn runs: Flash says so, and Stop stands where Clear stands. */
  burning: boolean;
  onFlash(): void;
  onStop(): void;
  onClear(): void;
}

/** The form's action column: Flash, and Clear (or Stop while a burn runs) beside it. */
export function FlashActions({
  canFlash,
  busy,
  burning,
  onFlash,
  onStop,
  onClear,
}: FlashActionsProps) {
  return (
    <div className="flex min-w-0 flex-col justify-end gap-2">
      <div className="flex gap-2">
        <Button
          variant={canFlash ? "default" : "outline"}
          className="flex-1"
          disabled={!canFlash || busy}
          onClick={onFlash}
        >
          {burning ? text.burning : text.flash}
        </Button>
        {burning ? (
          <Button variant="destructive" onClick={onStop}>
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
