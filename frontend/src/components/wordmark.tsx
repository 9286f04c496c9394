import { cn } from "@/lib/utils";

/** The product name in its display face; the last two letters carry the primary colour. */
export function Wordmark({ className }: { className?: string }) {
  return (
    <span
      data-slot="wordmark"
      className={cn("font-wordmark text-display font-normal tracking-tight", className)}
    >
      Vantel<span className="text-primary">io</span>
    </span>
  );
}
