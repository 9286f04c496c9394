import { useId, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Button } from "@/components/button";
import type { EraseNotice } from "@/lib/drive-text";
import { _ } from "@/lib/i18n";

const text = {
  cancel: _("Cancel"),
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
 *  the focus first; Escape gives it; Tab and the focus stay within the dialog, the page behind
 *  is inert, the backdrop takes the pointer's clicks and scrolls a question taller than the
 *  window, and the focus goes back where it was when the dialog closes (the screen moves it on
 *  when that place is gone or disabled). */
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
    // Everything else in the document out of reach of the pointer, the keyboard and a screen
    // reader while the question is open.
    const made: Element[] = [];
    for (const element of document.body.children) {
      if (!element.contains(panel.current) && !element.hasAttribute("inert")) {
        element.setAttribute("inert", "");
        made.push(element);
      }
    }
    // The question is read from its top, however tall: the focus does not scroll to its foot.
    cancel.current?.focus({ preventScroll: true });
    function keepFocusInside(event: FocusEvent) {
      if (!(event.target instanceof Node && panel.current?.contains(event.target))) {
        cancel.current?.focus();
      }
    }
    document.addEventListener("focusin", keepFocusInside);
    return () => {
      document.removeEventListener("focusin", keepFocusInside);
      for (const element of made) element.removeAttribute("inert");
      // WebKitGTK's accessibility tree keeps a drop-down's options as an inert page left them,
      // without their selected state: rebuilding each drop-down's box makes it read them again.
      for (const select of document.querySelectorAll("select")) {
        select.style.display = "none";
        void select.offsetHeight;
        select.style.display = "";
      }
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

  const parts = notice.drives ?? [];
  const described = [
    `${id}-contents`,
    ...(notice.warnings.length > 0 ? [`${id}-warnings`] : []),
    ...parts.map((_part, i) => `${id}-drive-${i}`),
  ].join(" ");
  return createPortal(
    <div
      data-slot="dialog-backdrop"
      className="fixed inset-0 z-50 flex overflow-y-auto bg-foreground/40 p-4 sm:p-8"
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
        className="m-auto flex w-full max-w-xl flex-col gap-4 rounded-lg border border-border bg-background p-6 shadow-lg"
        onKeyDown={onKeyDown}
      >
        <div className="flex flex-col gap-1">
          <h2 id={`${id}-title`} className="text-sm font-medium text-foreground">
            {notice.title}
          </h2>
          <p className="text-xs text-muted-foreground own-direction">{notice.device}</p>
        </div>
        <p id={`${id}-contents`} className="text-sm text-pretty text-foreground">
          {notice.contents}
        </p>
        {notice.warnings.length > 0 && (
          // Paragraphs, not a list: WebKit leaves a list's items out of the dialog's description.
          <div
            id={`${id}-warnings`}
            data-slot="warnings"
            className="flex flex-col gap-2 border-s-2 border-destructive ps-3"
          >
            {notice.warnings.map((warning) => (
              <p key={warning} className="text-xs text-pretty text-destructive">
                {warning}
              </p>
            ))}
          </div>
        )}
        {parts.map((part, i) => (
          // One block a drive, each read in the dialog's description: paragraphs, as above.
          <div
            key={part.device}
            id={`${id}-drive-${i}`}
            data-slot="erase-drive"
            className="flex flex-col gap-1 border-t border-border pt-3"
          >
            <p className="text-sm font-medium text-foreground">
              {part.title}{" "}
              <span className="text-xs font-normal text-muted-foreground">{part.device}</span>
            </p>
            <p className="text-sm text-pretty text-foreground">{part.contents}</p>
            {part.warnings.map((warning) => (
              <p
                key={warning}
                className="border-s-2 border-destructive ps-3 text-xs text-pretty text-destructive"
              >
                {warning}
              </p>
            ))}
          </div>
        ))}
        <div className="flex flex-wrap justify-end gap-2 pt-2">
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
