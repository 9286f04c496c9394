interface ErrorAlertProps {
  /** The failure's text as the back end gave it; nothing is drawn when it is empty. */
  text: string;
  /** A plain sentence under it saying what the failure means; none when empty. */
  explanation?: string;
}

/** A failure's text and what it means below it, together in one alert. The alert is there, empty
 *  and drawing nothing, before any failure: a screen reader hears a region's text change far more
 *  reliably than a region that appears holding its text. */
export function ErrorAlert({ text, explanation = "" }: ErrorAlertProps) {
  return (
    // No box of its own, so that the empty alert takes no gap in the column around it.
    <div role="alert" data-slot="error-alert" className="contents">
      {text !== "" && (
        <div className="flex flex-col gap-1">
          <p className="text-xs text-destructive">{text}</p>
          {explanation !== "" && (
            <p data-slot="explanation" className="text-xs text-foreground">
              {explanation}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
