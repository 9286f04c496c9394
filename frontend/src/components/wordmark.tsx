import { cn } from "@/lib/utils";

/** The product's name, split where its colour changes; a name, never translated. */
// eslint-disable-next-line no-restricted-syntax -- a name, the same in every language
const text = { name: "Vantel", tail: "io" };

/** The product name in its display face; the last two letters carry the primary colour. */
export function Wordmark({ className }: { className?: string }) {
  return (
    <span
      data-slot="wordmark"
      className={cn("font-wordmark text-display font-normal tracking-tight", className)}
    >
      {text.name}
      <span className="text-primary">{text.tail}</span>
    </span>
  );
}
