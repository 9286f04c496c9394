import { _ } from "@/lib/i18n";

const text = {
  details: _("Details"),
};

interface ErrorAlertProps {
  /** The failure's text as the back end gave it; nothing is drawn when it is empty. */
  text: string;
  /** A plain sentence under it saying what the failure means; none when empty. */
  explanation?: string;
  /** The helper's own line for the failure, for a bug report: under a closed "Details"
   *  disclosure below the rest; none when empty. */
  details?: string;
}

/** A failure's text and what it means below it, together in one alert. The alert is there, empty
 *  and drawing nothing, before any failure: a screen reader hears a region's text change far more
 *  reliably than a region that appears holding its text. */
export function ErrorAlert({ text: failure, explanation = "", details = "" }: ErrorAlertProps) {
  return (
    // No box of its own, so that the empty alert takes no gap in the column around it.
    <div role="alert" data-slot="error-alert" className="contents">
      {failure !== "" && (
        <div className="flex flex-col gap-1">
          <p className="text-xs text-destructive">{failure}</p>
          {explanation !== "" && (
            <p data-slot="explanation" className="text-xs text-foreground">
              {explanation}
            </p>
          )}
          <ErrorDetails details={details} />
        </div>
      )}
    </div>
  );
}

/** The helper's own line for a failure under a closed "Details" disclosure; nothing when the
 *  line is empty. */
export function ErrorDetails({ details }: { details: string }) {
  if (details === "") return null;
  return (
    <details data-slot="error-details" className="text-xs text-muted-foreground">
      <summary className="w-fit cursor-pointer rounded-sm focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none">
        {text.details}
      </summary>
      <pre className="mt-1 font-mono whitespace-pre-wrap break-all select-text">{details}</pre>
    </details>
  );
}
