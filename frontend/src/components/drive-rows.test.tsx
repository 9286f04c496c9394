// A drive's failure in a job of several drives, when the helper gave its sentence a code: said
// in the page's language in its row and in the summary, under a translation that writes every
// word of the page's own in capitals.
import { render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DriveRows } from "@/components/drive-rows";
import { DrivesDone } from "@/components/job-report";
import { freshRun, type DriveRun } from "@/lib/flash-job";
import { failureText } from "@/lib/helper-errors";
import { fixtureLines } from "@/test/helper-error-lines";

vi.mock("@/lib/i18n", async (original) => {
  const marked = (msgid: string) =>
    msgid.replace(/\{\w+\}|[^{}]+/g, (part) => (part.startsWith("{") ? part : part.toUpperCase()));
  return {
    ...(await original<typeof import("@/lib/i18n")>()),
    _: marked,
    ngettext: (one: string, many: string, n: number) => marked(n === 1 ? one : many),
  };
});

const line = fixtureLines.find((l) => l.failure.code === "drive-write-failed")!;
const failed: DriveRun = {
  ...freshRun("/dev/sdb"),
  outcome: "failed",
  progress: 40,
  error: line.sentence,
  reason: line.sentence,
  failure: line.failure,
};
const written: DriveRun = { ...freshRun("/dev/sdc"), outcome: "succeeded", progress: 100 };

describe("a drive's coded failure under a translation", () => {
  it("is said in the translation's words in its row and the summary, its line under Details", () => {
    const said = failureText(line.sentence, line.failure);
    expect(said).not.toBe(line.sentence);
    expect(said).not.toMatch(/failed|drive|changed/);
    render(
      <>
        <DriveRows
          job="burn"
          runs={[failed, written]}
          drives={[]}
          busy={false}
          onRestore={vi.fn()}
        />
        <DrivesDone runs={[failed, written]} drives={[]} shown onFlashAgain={vi.fn()} />
      </>,
    );
    const [row, other] = screen.getAllByRole("listitem");
    expect(within(row).getByText(`FAILED: ${said}`)).toBeInTheDocument();
    const details = row.querySelector("details")!;
    expect(details.open).toBe(false);
    expect(within(details).getByText("DETAILS").tagName).toBe("SUMMARY");
    expect(details.querySelector("pre")?.textContent).toBe(line.failure.raw);
    // Only a failed drive has one.
    expect(other.querySelector("details")).toBeNull();

    const summary = document.querySelector('[data-slot="drives-summary"]')!;
    expect(summary.textContent).toBe(`1 OF 2 WRITTEN; /dev/sdb FAILED: ${said}`);
  });
});
