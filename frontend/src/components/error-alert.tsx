interface ErrorAlertProps {
  /** The failure's text as the back end gave it; nothing is drawn when it is empty. */
  text: string;
  /** A plain sentence under it saying what the failure means; none when empty. */
  explanation?: string;
}

/** A failure's text, announced to assistive technology, and what it means below it. */
export function ErrorAlert({ text, explanation = "" }: ErrorAlertProps) {
  if (text === "") return null;
  return (
    <div className="flex flex-col gap-1">
      <p role="alert" className="text-xs text-destructive">
        {text}
      </p>
      {explanation !== "" && (
        <p data-slot="explanation" className="text-xs text-foreground">
          {explanation}
        </p>
      )}
    </div>
  );
}
