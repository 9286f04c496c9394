import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const require = createRequire(import.meta.url);

// The OFL asks for the licence to travel with the font files, so each font's licence is
// emitted into assets/ beside its files: Dazired (Clarity City Bold) and JetBrains Mono.
const fontLicences = {
  "assets/ClarityCity-LICENSE.txt": "@cds/city/LICENSE",
  "assets/JetBrainsMono-LICENSE.txt": "@fontsource-variable/jetbrains-mono/LICENSE",
};

function fontLicence(): Plugin {
  return {
    name: "vantelio-font-licence",
    apply: "build",
    generateBundle() {
      for (const [fileName, from] of Object.entries(fontLicences)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(require.resolve(from)) });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fontLicence()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    // The shell embeds the tree as it is; a module preload polyfill would only add a script.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    restoreMocks: true,
    reporters: ["default", "./tests/vitest-summary.ts"],
  },
});
