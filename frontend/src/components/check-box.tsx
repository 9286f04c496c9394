import type { ReactNode } from "react";

interface CheckBoxProps {
  checked: boolean;
  onCheckedChange(checked: boolean): void;
  /** The words beside the box; a click on them ticks it too. */
  children: ReactNode;
}

/** A small check box with its words, as the form's options are drawn. */
export function CheckBox({ checked, onCheckedChange, children }: CheckBoxProps) {
  return (
    <label className="flex max-w-full shrink-0 cursor-pointer items-center gap-2 text-xs text-muted-foreground">
      <input
        type="checkbox"
        className="cursor-pointer accent-primary focus-ring"
        checked={checked}
        onChange={(e) => onCheckedChange(e.target.checked)}
      />
      {children}
    </label>
  );
}
