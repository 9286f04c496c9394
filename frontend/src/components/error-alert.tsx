/** A failure's text, announced to assistive technology; nothing when the text is empty. */
export function ErrorAlert({ text }: { text: string }) {
  if (text === "") return null;
  return (
    <p role="alert" className="text-xs text-destructive">
      {text}
    </p>
  );
}
