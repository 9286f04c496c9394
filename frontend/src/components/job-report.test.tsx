import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { JobError, JobStopped } from "@/components/job-report";
import { freshRun, type DriveRun } from "@/lib/flash-job";
import { fixtureLines } from "@/test/helper-error-lines";

function example(code: string) {
  return fixtureLines.find((line) => line.failure.code === code)!;
}

function failedRun(error: string, sentence: string, failure: DriveRun["failure"]): DriveRun {
  return { ...freshRun("/dev/sdb"), outcome: "failed", error, reason: sentence, failure };
}

describe("a helper failure in the error alert", () => {
  it("shows in English what it shows without a code, the helper's line under a closed Details", async () => {
    const { sentence, failure } = example("image-too-large");
    render(<JobError job="burn" run={failedRun("exit status 4", sentence, failure)} />);
    const alert = screen.getByRole("alert");
    expect(alert.querySelector('[data-slot="explanation"]')?.textContent).toBe(sentence);

    const details = alert.querySelector("details")!;
    expect(details.open).toBe(false);
    const summary = screen.getByText("Details");
    expect(summary.tagName).toBe("SUMMARY");
    // A native disclosure: the browser opens it from the keyboard too. The line is there
    // whole, to be selected and copied.
    await userEvent.click(summary);
    expect(details.open).toBe(true);
    expect(details.querySelector("pre")?.textContent).toBe(failure.raw);
    expect(alert.textContent).toBe(`exit status 4${sentence}Details${failure.raw}`);
  });

  it("has no Details for a failure the helper gave no line for", () => {
    render(<JobError job="burn" run={failedRun("exit status 126", "", null)} />);
    expect(screen.getByRole("alert").querySelector("details")).toBeNull();
  });

  it("says a restore's failure in its own words, and a stop's", () => {
    const { sentence, failure } = example("cannot-format");
    const error = `format failed: ${sentence}`;
    const { unmount } = render(
      <JobError job="restore" run={failedRun(error, sentence, failure)} />,
    );
    expect(screen.getByRole("alert").querySelector("p")?.textContent).toBe(error);
    unmount();

    const stop = fixtureLines.find((line) => line.failure.fields.during === "write")!;
    render(
      <JobStopped
        job="burn"
        run={{
          ...freshRun("/dev/sdb"),
          outcome: "stopped",
          reason: stop.sentence,
          failure: stop.failure,
        }}
      />,
    );
    expect(screen.getByText(stop.sentence)).toBeInTheDocument();
  });
});
