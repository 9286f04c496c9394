import { useId } from "react";
import {
  expectedSum,
  pastedInvalid,
  sumSource,
  type ChecksumState,
  type ChecksumVerdict,
} from "@/lib/checksum";
import { _, fill, formatNumber } from "@/lib/i18n";
import { cn, fieldLabelClass } from "@/lib/utils";

const text = {
  pasteLabel: _("Published SHA-256"),
  pastePlaceholder: _("No sums file beside the image: paste the SHA-256 published with it"),
  pasteInvalid: _("A SHA-256 is 64 hexadecimal digits."),
  /** What the image was compared with: a sums file's digest, or the pasted one. */
  published: (file: string) => fill(_("the published SHA-256 ({file})"), { file }),
  pasted: _("the pasted SHA-256"),
  checking: (source: string) =>
    fill(_("Computing the image's SHA-256 to compare with {source}..."), { source }),
  /** Drawn after the line above, with the space before it. */
  percent: (percent: number) => fill(_(" {percent}%"), { percent: formatNumber(percent) }),
  matches: (sum: string) => fill(_("✓ Matches {sum}"), { sum }),
  mismatch: (sum: string) =>
    fill(
      _(
        "✗ Does not match {sum}: the file may be damaged or altered. Download it again; Flash asks before writing it.",
      ),
      { sum },
    ),
  expected: _("Expected"),
  thisFile: _("This file"),
  failed: (error: string) =>
    fill(_("The image's SHA-256 could not be computed: {error}"), { error }),
};

interface ChecksumCheckProps {
  state: ChecksumState;
  verdict: ChecksumVerdict;
  onPaste(text: string): void;
  /** The id of the pasted sum's error, for Flash to be described by it. */
  invalidId?: string;
  className?: string;
}

/** The chosen image against its published SHA-256: the sums file's verdict when one beside the
 *  image names it, else a field to paste the sum into and its verdict. Nothing is drawn before
 *  an image is chosen or while the sums files are read; the verdict's region is there all the
 *  same, so that a screen reader hears each verdict as its text changes. */
export function ChecksumCheck({
  state,
  verdict,
  onPaste,
  invalidId,
  className,
}: ChecksumCheckProps) {
  const fieldId = useId();
  const shown = state.imagePath !== "" && state.published !== undefined;
  const published = state.published !== null;
  const invalid = pastedInvalid(state);

  return (
    // No box of its own while there is nothing to show: no gap in the card.
    <div data-slot="checksum" className={cn(shown ? "flex flex-col gap-2" : "contents", className)}>
      {shown && !published && (
        <div className="flex flex-col gap-2">
          <label htmlFor={fieldId} aria-hidden="true" className={fieldLabelClass}>
            {text.pasteLabel}
          </label>
          <input
            id={fieldId}
            aria-label={text.pasteLabel}
            type="text"
            spellCheck={false}
            autoComplete="off"
            placeholder={text.pastePlaceholder}
            value={state.pasted}
            onChange={(e) => onPaste(e.target.value)}
            aria-invalid={invalid}
            aria-describedby={invalid ? invalidId : undefined}
            className="h-9 w-full rounded-md border border-input bg-background px-3 font-mono text-xs text-foreground placeholder:text-muted-foreground focus-ring"
          />
          {/* Said once as it appears, in a region there before it. */}
          <div role="status" className="contents">
            {invalid && (
              <p id={invalidId} className="text-xs text-destructive">
                {text.pasteInvalid}
              </p>
            )}
          </div>
        </div>
      )}
      {/* The percent is drawn outside the region, on the same line: the check is said once as
          it starts, not again at every percent. */}
      <div
        className={shown && verdict.kind !== "none" ? "flex flex-wrap items-baseline" : "contents"}
      >
        <div role="status" data-slot="checksum-status" className="contents">
          {shown && <Verdict state={state} verdict={verdict} />}
        </div>
        {shown && verdict.kind === "checking" && (
          <p className="text-xs whitespace-pre text-muted-foreground">
            {text.percent(verdict.percent)}
          </p>
        )}
      </div>
    </div>
  );
}

function Verdict({ state, verdict }: { state: ChecksumState; verdict: ChecksumVerdict }) {
  const compared = state.published ? text.published(state.published.file) : text.pasted;
  switch (verdict.kind) {
    case "none":
      return null;
    case "checking":
      return <p className="text-xs text-muted-foreground">{text.checking(sumSource(state))}</p>;
    case "matches":
      return <p className="text-xs font-medium text-primary">{text.matches(compared)}</p>;
    case "mismatch":
      return (
        <div className="flex basis-full flex-col gap-1">
          <p role="alert" className="text-xs font-medium text-destructive">
            {text.mismatch(compared)}
          </p>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 font-mono text-xs text-muted-foreground">
            <dt>{text.expected}</dt>
            <dd className="break-all">{expectedSum(state)}</dd>
            <dt>{text.thisFile}</dt>
            <dd className="break-all">{state.actual}</dd>
          </dl>
        </div>
      );
    case "failed":
      return (
        <p role="alert" className="text-xs text-destructive">
          {text.failed(verdict.error)}
        </p>
      );
  }
}
