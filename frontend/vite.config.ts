import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { createServer, defineConfig, type Plugin } from "vite";
import { pageCatalogue, readPo } from "./src/lib/po";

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

const alias = { "@": fileURLToPath(new URL("./src", import.meta.url)) };

// The page's catalogues, made from the same .po files as the window's: "virtual:catalogues"
// maps each language of po/LINGUAS (as a BCP 47 tag, "pt-BR") to the import of its own chunk,
// so that only the chosen language's is loaded.
const poDir = fileURLToPath(new URL("../po/", import.meta.url));
const CATALOGUES = "virtual:catalogues";
const CATALOGUE = "virtual:catalogue/";

// A test build adds the marked test language "qps" from the file this names.
const pseudoPo = process.env.VANTELIO_PSEUDO_PO ?? "";

function linguas(): string[] {
  const listed = readFileSync(join(poDir, "LINGUAS"), "utf8")
    .split(/\s+/)
    .filter((lang) => lang !== "" && !lang.startsWith("#"));
  return pseudoPo !== "" ? [...listed, "qps"] : listed;
}

function catalogues(): Plugin {
  return {
    name: "vantelio-catalogues",
    resolveId(id) {
      return id === CATALOGUES || id.startsWith(CATALOGUE) ? `\0${id}` : undefined;
    },
    load(id) {
      if (id === `\0${CATALOGUES}`) {
        this.addWatchFile(join(poDir, "LINGUAS"));
        const entries = linguas().map(
          (lang) =>
            `  ${JSON.stringify(lang.replace("_", "-"))}: () => import(${JSON.stringify(CATALOGUE + lang)}),`,
        );
        return `export const catalogues = {\n${entries.join("\n")}\n};\n`;
      }
      if (id.startsWith(`\0${CATALOGUE}`)) {
        const lang = id.slice(1 + CATALOGUE.length);
        if (!linguas().includes(lang)) throw new Error(`no catalogue for ${lang} in po/LINGUAS`);
        const file = lang === "qps" && pseudoPo !== "" ? pseudoPo : join(poDir, `${lang}.po`);
        this.addWatchFile(file);
        const catalogue = pageCatalogue(readPo(readFileSync(file, "utf8"), file));
        return `export default ${JSON.stringify(catalogue)};\n`;
      }
      return undefined;
    },
  };
}

// The fonts the first screen draws with are fetched with the document, not once its layout asks.
const firstFonts = [/^jetbrains-mono-latin-wght-normal\.woff2$/, /^ClarityCity-Bold\.woff2$/];

function fontPreload(): Plugin {
  return {
    name: "vantelio-font-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        const files = Object.values(bundle ?? {}).filter(
          (f) => f.type === "asset" && f.names.some((n) => firstFonts.some((re) => re.test(n))),
        );
        if (files.length !== firstFonts.length) {
          throw new Error(`the first screen's fonts are not all in the bundle: ${files.length}`);
        }
        return files.map((f) => ({
          tag: "link",
          attrs: {
            rel: "preload",
            href: `/${f.fileName}`,
            as: "font",
            type: "font/woff2",
            crossorigin: "",
          },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The page's own modules wait for its language's catalogue (main.tsx): their chunk is fetched
// with the document all the same, so that English starts as soon as it did.
function startPreload(): Plugin {
  return {
    name: "vantelio-start-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        const start = Object.values(bundle ?? {}).find(
          (f) => f.type === "chunk" && f.facadeModuleId?.endsWith("/src/start.tsx"),
        );
        if (start === undefined) throw new Error("the page's start chunk is not in the bundle");
        return [
          {
            tag: "link",
            attrs: { rel: "modulepreload", href: `/${start.fileName}`, crossorigin: "" },
            injectTo: "head" as const,
          },
        ];
      },
    },
  };
}

// The first screen's markup goes into the built document, so the window shows it as soon as the
// document and its stylesheet are in, without waiting for the script (which then hydrates it).
function firstScreen(): Plugin {
  const root = '<div id="root"></div>';
  return {
    name: "vantelio-first-screen",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      async handler(html) {
        if (!html.includes(root)) throw new Error(`index.html has no ${root}`);
        // A cache of its own, and no dependency scan: builds may run side by side.
        const cacheDir = mkdtempSync(join(tmpdir(), "vantelio-first-screen-"));
        const server = await createServer({
          configFile: false,
          mode: "production",
          cacheDir,
          optimizeDeps: { noDiscovery: true, include: [] },
          root: fileURLToPath(new URL(".", import.meta.url)),
          resolve: { alias },
          server: { middlewareMode: true, hmr: false },
          appType: "custom",
          logLevel: "error",
        });
        try {
          const { renderFirstScreen } = await server.ssrLoadModule("/src/first-screen.tsx");
          const markup: string = await renderFirstScreen();
          // The router's one suspense boundary ("<!--$-->") around the screen, as main.tsx
          // hydrates it; "<!--$!-->" marks a part React could not render and left to the page.
          if (!markup.startsWith("<!--$--><main") || markup.includes("<!--$!-->")) {
            throw new Error(`the first screen did not render: ${markup.slice(0, 400)}`);
          }
          return html.replace(root, () => `<div id="root">${markup}</div>`);
        } finally {
          await server.close();
          rmSync(cacheDir, { recursive: true, force: true });
        }
      },
    },
  };
}

export default defineConfig({
  plugins: [
    react(),
    tailwindcss(),
    catalogues(),
    fontLicence(),
    fontPreload(),
    startPreload(),
    firstScreen(),
  ],
  resolve: { alias },
  build: {
    // The shell embeds the tree as it is; a module preload polyfill would only add a script.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Each language's catalogue in a chunk named after it: assets/de-<hash>.js.
      output: {
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId?.startsWith(`\0${CATALOGUE}`)
            ? `assets/${chunk.facadeModuleId.slice(1 + CATALOGUE.length)}-[hash].js`
            : "assets/[name]-[hash].js",
      },
    },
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
