// The page tests (tests/page/*.spec.ts): the built page in Debian's Chromium, driven by
// Playwright's test runner. Nothing is downloaded: the browser is the system's (CHROMIUM
// overrides its path). `npm run test:page`; one test: `npm run test:page -- -g "About"`.
import { existsSync } from "node:fs";
import { defineConfig } from "@playwright/test";

const chromium = process.env.CHROMIUM ?? "/usr/lib/chromium/chromium";

// Without a browser there is nothing to run: say so and exit with the "skipped" status.
if (!existsSync(chromium)) {
  console.log(`skipped: no Chromium at ${chromium} (apt-get install chromium)`);
  console.log("0 passed, 0 failed, 1 skipped");
  process.exit(77);
}

export default defineConfig({
  testDir: "tests/page",
  testMatch: "*.spec.ts",
  globalSetup: "./tests/page/global-setup.ts",
  // What the runner keeps of a failed test (its screenshot); the screens' own screenshots go to
  // test-results/page/.
  outputDir: "test-results/page-failures",
  fullyParallel: true,
  workers: 2,
  forbidOnly: !!process.env.CI,
  timeout: 60_000,
  reporter: [["list"], ["./tests/page/summary-reporter.ts"]],
  use: {
    viewport: { width: 1024, height: 768 },
    screenshot: "only-on-failure",
    launchOptions: {
      executablePath: chromium,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
