// The built page itself: the document, its assets and the fonts it fetches.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, openPage, test } from "./fixtures";

test("the built document and its assets", async ({ page, baseURL, distDir }) => {
  const html = readFileSync(join(distDir, "index.html"), "utf8");
  await page.goto("about:blank");
  const doc = await page.evaluate((source) => {
    const d = new DOMParser().parseFromString(source, "text/html");
    const attr = (sel: string, a: string) =>
      [...d.querySelectorAll(sel)].map((e) => e.getAttribute(a));
    return {
      doctype: d.doctype?.name,
      lang: d.documentElement.getAttribute("lang"),
      charset: attr("meta[charset]", "charset"),
      viewport: attr('meta[name="viewport"]', "content"),
      title: d.title,
      scripts: [...d.scripts].map((s) => [s.type, s.getAttribute("src"), s.parentElement!.tagName]),
      styles: attr('link[rel="stylesheet"]', "href"),
      preloads: attr('link[rel="preload"]', "href"),
      body: d.body.innerHTML.trim(),
    };
  }, html);
  assert.equal(doc.doctype, "html");
  assert.equal(doc.lang, "en");
  assert.deepEqual(doc.charset, ["UTF-8"]);
  assert.deepEqual(doc.viewport, ["width=device-width, initial-scale=1.0"]);
  assert.equal(doc.title, "frontend");
  assert.equal(doc.scripts.length, 1);
  assert.equal(doc.scripts[0][0], "module");
  assert.match(doc.scripts[0][1]!, /^\/assets\/[\w-]+\.js$/);
  assert.equal(doc.scripts[0][2], "HEAD");
  assert.equal(doc.styles.length, 1);
  assert.match(doc.styles[0]!, /^\/assets\/[\w-]+\.css$/);
  // The first screen is in the document, for the window to draw before the script has run, and
  // the two fonts it is drawn in are fetched with the document.
  assert.match(
    doc.body,
    /^<div id="root"><!--\$--><main [^>]*>.*<\/main><!--\/\$--><p role="status" data-slot="screen-status" class="sr-only"><\/p><\/div>$/s,
  );
  assert.match(doc.body, /<h1[^>]*>.*Vantel.*io.*<\/h1>/s);
  assert.deepEqual(doc.preloads.map((href) => href!.replace(/-[\w]+\.woff2$/, "")).sort(), [
    "/assets/ClarityCity-Bold",
    "/assets/jetbrains-mono-latin-wght-normal",
  ]);

  const assets = readdirSync(join(distDir, "assets"));
  const kinds = (re: RegExp) => assets.filter((f) => re.test(f));
  // The entry, the page it starts once its language's catalogue is in, and one catalogue per
  // language of po/LINGUAS.
  const languages = readFileSync(new URL("../../../po/LINGUAS", import.meta.url), "utf8")
    .split(/\s+/)
    .filter((l) => l !== "" && !l.startsWith("#"));
  const scripts = kinds(/\.js$/).map((f) => f.replace(/-[\w-]{8}\.js$/, ""));
  assert.deepEqual(scripts.sort(), ["index", "start", ...languages].sort(), "the scripts");
  assert.equal(kinds(/\.css$/).length, 1, "one stylesheet");
  const subsets = ["cyrillic", "greek", "vietnamese", "latin-ext", "latin"];
  for (const s of subsets) {
    assert.equal(kinds(new RegExp(`^jetbrains-mono-${s}-wght-normal-.*\\.woff2$`)).length, 1, s);
  }
  for (const ext of ["woff2", "woff", "ttf", "otf"]) {
    assert.equal(kinds(new RegExp(`^ClarityCity-Bold-.*\\.${ext}$`)).length, 1, ext);
  }
  for (const font of ["ClarityCity", "JetBrainsMono"]) {
    const licence = kinds(new RegExp(`^${font}-LICENSE\\.txt$`));
    assert.equal(licence.length, 1, `${font} licence`);
    assert.match(
      readFileSync(join(distDir, "assets", licence[0]), "utf8"),
      /SIL OPEN FONT LICENSE/i,
    );
  }
  assert.equal(
    assets.length,
    scripts.length + 1 + subsets.length + 4 + 2,
    `unexpected assets: ${assets}`,
  );

  // Cyrillic extended lives inside the stylesheet; Dazired lists its four formats in order.
  const sheet = readFileSync(join(distDir, "assets", kinds(/\.css$/)[0]), "utf8");
  const faces = sheet.match(/@font-face\{[^}]*\}/g) ?? [];
  const cyrExt = faces.filter((f) => f.includes("U+460-52F"));
  assert.equal(cyrExt.length, 1);
  assert.match(cyrExt[0], /url\(data:font\/woff2;base64,/);
  const dazired = faces.filter((f) => /font-family:"?Dazired/.test(f));
  assert.equal(dazired.length, 1);
  const formats = [...dazired[0].matchAll(/format\("([\w-]+)"\)/g)].map((m) => m[1]);
  assert.deepEqual(formats, ["woff2", "woff", "truetype", "opentype"]);
  for (const url of dazired[0].match(/url\([^)]*\)/g)!) assert.match(url, /^url\(\/assets\//);

  // The stylesheet is served and the served document is the built one.
  const res = await page.request.get(`${baseURL}/`);
  assert.equal(await res.text(), html);
});

test("the page takes over the document's first screen without drawing it again", async ({
  page,
}) => {
  // From the end of parsing on, every change under the root that stays (an attribute set again
  // to the value it had changes nothing).
  await page.addInitScript(() => {
    const seen = window as unknown as { records: MutationRecord[]; built: Element | null };
    seen.records = [];
    document.addEventListener("DOMContentLoaded", () => {
      const root = document.getElementById("root")!;
      seen.built = root.querySelector("main");
      new MutationObserver((records) => seen.records.push(...records)).observe(root, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeOldValue: true,
        characterData: true,
      });
    });
  });
  const { errors } = await openPage(page, "/", []);
  await page.waitForFunction(() => window.__shell.calls.some(([name]) => name === "ListUSB"));
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done))));
  const { changes, same } = await page.evaluate(() => {
    const seen = window as unknown as { records: MutationRecord[]; built: Element | null };
    // Each attribute's value before its first change against its value now; any other change
    // as it came.
    const before = new Map<Element, Map<string, string | null>>();
    const changes: string[] = [];
    for (const r of seen.records) {
      if (r.type !== "attributes") {
        changes.push(`${r.type} ${r.target.nodeName}`);
        continue;
      }
      const el = r.target as Element;
      const attrs = before.get(el) ?? new Map<string, string | null>();
      before.set(el, attrs);
      if (!attrs.has(r.attributeName!)) attrs.set(r.attributeName!, r.oldValue);
    }
    for (const [el, attrs] of before) {
      for (const [name, was] of attrs) {
        if (el.getAttribute(name) !== was) changes.push(`attribute ${el.nodeName} ${name}`);
      }
    }
    return { changes, same: seen.built === document.querySelector("#root main") };
  });
  assert.deepEqual(changes, []);
  assert.ok(same, "the screen's elements were made anew");
  assert.deepEqual(errors, []);

  // A remembered choice that differs from the built screen's is taken once the page has started.
  await page.evaluate(() => window.localStorage.setItem("vantelio.ejectWhenDone", "false"));
  await page.reload();
  await page.waitForFunction(
    () => !document.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked,
  );
});

test("Greek and Cyrillic text fetch only their own font subset", async ({ page }) => {
  const { fonts } = await openPage(page);
  const subset = (name: string) => fonts.filter((f) => f.includes(`jetbrains-mono-${name}-wght`));
  assert.equal(subset("latin").length, 1, `fonts: ${fonts}`);
  for (const s of ["greek", "cyrillic", "vietnamese"]) assert.deepEqual(subset(s), [], s);
  // The wordmark's face comes in its first format only.
  assert.deepEqual(
    fonts.filter((f) => f.includes("ClarityCity")).map((f) => f.split(".").pop()),
    ["woff2"],
  );

  const show = async (text: string) => {
    await page.evaluate((t) => {
      const p = document.createElement("p");
      p.textContent = t;
      document.body.append(p);
    }, text);
    await page.evaluate(() => document.fonts.ready);
  };
  await show("Καλημέρα κόσμε");
  assert.equal(subset("greek").length, 1);
  assert.deepEqual(subset("cyrillic"), []);
  assert.equal(
    await page.evaluate(() => document.fonts.check('16px "JetBrains Mono Variable"', "Καλημέρα")),
    true,
  );
  await show("Привет, мир");
  assert.equal(subset("cyrillic").length, 1);
  assert.deepEqual(subset("vietnamese"), []);
  assert.equal(subset("greek").length, 1, "greek fetched once");
});
