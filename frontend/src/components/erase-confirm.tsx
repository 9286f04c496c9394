import { useId, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Button } from "@/components/button";
import type { EraseNotice } from "@/lib/drive-text";

const text = {
  cancel: "Cancel",
};

interface EraseConfirmProps {
  notice: EraseNotice;
  /** The answer that goes on: "Erase and flash". */
  confirmLabel: string;
  /** The answer that changes nothing; "Cancel" unless that would be unclear ("Keep writing"). */
  cancelLabel?: string;
  onConfirm(): void;
  onCancel(): void;
}

const FOCUSABLE =
  'button:not(:disabled), [href], input:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** The last look before a job erases a drive: a modal alert dialog over the page naming the
 *  drive, what it holds and why it may not be a USB stick. The answer that changes nothing has
 *  the focus first; Escape gives it; Tab and the focus stay within the dialog, the backdrop takes
 *  the pointer's clicks, and the focus goes back where it was when the dialog closes. */
export function EraseConfirm({
  notice,
  confirmLabel,
  cancelLabel = text.cancel,
  onConfirm,
  onCancel,
}: EraseConfirmProps) {
  const id = useId();
  const panel = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    cancel.current?.focus();
    // The rest of the page stays out of a screen reader's way through aria-modal. It is not
    // made inert: WebKitGTK's accessibility tree then keeps the drop-down's options without
    // their selected state after the dialog has gone.
    function keepFocusInside(event: FocusEvent) {
      if (!(event.target instanceof Node && panel.current?.contains(event.target))) {
        cancel.current?.focus();
      }
    }
    document.addEventListener("focusin", keepFocusInside);
    return () => {
      document.removeEventListener("focusin", keepFocusInside);
      previous?.focus();
    };
  }, []);

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
      return;
    }
    if (event.key !== "Tab" || panel.current === null) return;
    const stops = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement as HTMLElement | null;
    const inside = at !== null && stops.includes(at);
    // From the last stop forward to the first, from the first backward to the last.
    let wrapTo: HTMLElement | null = null;
    if (!inside) wrapTo = first;
    else if (event.shiftKey && at === first) wrapTo = last;
    else if (!event.shiftKey && at === last) wrapTo = first;
    if (wrapTo !== null) {
      event.preventDefault();
      wrapTo.focus();
    }
  }

  const described = notice.warnings.length > 0 ? `${id}-contents ${id}-warnings` : `${id}-contents`;
  return createPortal(
    <div
      data-slot="dialog-backdrop"
      className="fixed inset-0 z-50 flex items-center justify-center bg-foreground/40 p-8"
      // A click beside the dialog answers nothing and keeps the focus where it is.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <div
        ref={panel}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={described}
        data-slot="erase-confirm"
        className="flex w-full max-w-xl flex-col gap-4 rounded-lg border border-border bg-background p-6 shadow-lg"
        onKeyDown={onKeyDown}
      >
        <div className="flex flex-col gap-1">
          <h2 id={`${id}-title`} className="text-sm font-medium text-foreground">
            {notice.title}
          </h2>
          <p className="text-xs text-muted-foreground">{notice.device}</p>
        </div>
        <p id={`${id}-contents`} className="text-sm text-pretty text-foreground">
          {notice.contents}
        </p>
        {notice.warnings.length > 0 && (
          // Paragraphs, not a list: WebKit leaves a list's items out of the dialog's description.
          <div
            id={`${id}-warnings`}
            data-slot="warnings"
            className="flex flex-col gap-2 border-l-2 border-destructive pl-3"
          >
            {notice.warnings.map((warning) => (
              <p key={warning} className="text-xs text-pretty text-destructive">
                {warning}
              </p>
            ))}
          </div>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button ref={cancel} variant="outline" onClick={onCancel}>
            {cancelLabel}
          </Button>
          <Button variant="destructive" onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
