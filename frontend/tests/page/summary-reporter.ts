// Ends the run with the plain "N passed, N failed" line that CI reads, after the list reporter's
// own summary. An error outside any test (the page's build failing, say) counts as a failure.
import type { FullResult, Reporter, TestCase } from "@playwright/test/reporter";

export default class SummaryReporter implements Reporter {
  private readonly tests: TestCase[] = [];
  private errors = 0;
  private status: FullResult["status"] = "failed";

  onTestEnd(test: TestCase) {
    if (!this.tests.includes(test)) this.tests.push(test);
  }

  onError() {
    this.errors += 1;
  }

  onEnd(result: FullResult) {
    this.status = result.status;
  }

  // The list reporter prints its own summary when the run exits, so this line comes after it.
  async onExit() {
    let passed = 0;
    let failed = this.errors;
    for (const test of this.tests) {
      const outcome = test.outcome();
      if (outcome === "expected") passed += 1;
      else if (outcome === "unexpected" || outcome === "flaky") failed += 1;
    }
    if (this.status !== "passed" && failed === 0) failed = 1;
    console.log(`${passed} passed, ${failed} failed`);
  }

  printsToStdio() {
    return false;
  }
}
