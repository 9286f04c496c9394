// Before any page test: builds the page into a private folder and serves it on 127.0.0.1 the way
// the shell does (serve.ts). The tests find it through VANTELIO_PAGE_URL (their baseURL) and
// VANTELIO_PAGE_DIST, which the workers inherit. The returned function stops the server and
// removes the folder after the last test.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { serve } from "./serve";

export default async function globalSetup() {
  const root = fileURLToPath(new URL("../..", import.meta.url));
  const outDir = mkdtempSync(join(tmpdir(), "vantelio-page-"));
  try {
    await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true } });
    const server = await serve(outDir);
    process.env.VANTELIO_PAGE_URL = server.url;
    process.env.VANTELIO_PAGE_DIST = outDir;
    return async () => {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    };
  } catch (err) {
    rmSync(outDir, { recursive: true, force: true });
    throw err;
  }
}
