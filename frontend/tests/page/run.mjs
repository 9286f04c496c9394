// Page tests: builds the page into a private folder, serves it on 127.0.0.1 the way the
// shell does (assets by path, the document for every other path), and drives it in
// Debian's Chromium with a stand-in for the shell's bridge installed before any page script.
// Ends with "N passed, N failed"; screenshots go to test-results/page/.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";
import { tests } from "./tests.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const chromiumPath = process.env.CHROMIUM ?? "/usr/lib/chromium/chromium";
const shotDir = join(root, "test-results", "page");

// Without a browser there is nothing to run: say so and exit with the "skipped" status.
if (!existsSync(chromiumPath)) {
  console.log(`skipped: no Chromium at ${chromiumPath} (apt-get install chromium)`);
  console.log("0 passed, 0 failed, 1 skipped");
  process.exit(77);
}

const only = process.argv[2];
const outDir = mkdtempSync(join(tmpdir(), "vantelio-page-"));
let server;
let browser;
let passed = 0;
let failed = 0;
try {
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  server = await serve(outDir);
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  mkdirSync(shotDir, { recursive: true });
  const env = { browser, baseURL: server.url, distDir: outDir, shotDir };
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    try {
      await t.run({ ...env, context });
      passed += 1;
      console.log(`ok   ${t.name}`);
    } catch (err) {
      failed += 1;
      console.log(`FAIL ${t.name}\n     ${String(err?.stack ?? err).replace(/\n/g, "\n     ")}`);
    } finally {
      await context.close();
    }
  }
} catch (err) {
  failed += 1;
  console.log(`FAIL setting up: ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
  rmSync(outDir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed > 0 || passed === 0 ? 1 : 0;
