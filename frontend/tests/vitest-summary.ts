// Ends the run with the plain "N passed, N failed" line that CI reads. It hooks the last
// event of a run (after the default reporter's own summary) so that it is the last line.
import type { RunnerTask, RunnerTestFile } from "vitest";
import type { Reporter } from "vitest/reporters";

function count(tasks: readonly RunnerTask[], totals: { passed: number; failed: number }) {
  for (const task of tasks) {
    if (task.type === "suite") {
      count(task.tasks, totals);
    } else if (task.result?.state === "pass") {
      totals.passed += 1;
    } else if (task.result?.state === "fail") {
      totals.failed += 1;
    }
  }
}

export default class SummaryReporter implements Reporter {
  onFinished(files: RunnerTestFile[] = [], errors: unknown[] = []) {
    // An error outside any test (an unhandled rejection, say) fails the run too.
    const totals = { passed: 0, failed: errors.length };
    for (const file of files) {
      // A file that fails to load has no tests but must still count as a failure.
      if (file.result?.state === "fail" && file.tasks.length === 0) totals.failed += 1;
      count(file.tasks, totals);
    }
    console.log(`${totals.passed} passed, ${totals.failed} failed`);
  }
}
