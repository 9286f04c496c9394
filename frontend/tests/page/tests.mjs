// The page tests proper; run.mjs builds, serves and runs them one context each.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

/** @type {import("../../src/bridge").DriveRecord[]} */
const DRIVES = [
  {
    blockDevice: "sdb",
    devicePath: "/dev/sdb",
    manufacturer: "SanDisk",
    product: "Ultra",
    vendor: "0781",
    capacity: "15.4 GB",
    format: "vfat",
  },
  {
    blockDevice: "sdc",
    devicePath: "/dev/sdc",
    manufacturer: "",
    product: "",
    vendor: "090c",
    capacity: "8.0 GB",
    format: "ext4",
  },
];

// Theme colours as Chromium reports them.
const C = {
  background: "rgb(255, 255, 255)",
  foreground: "rgb(22, 22, 24)",
  primary: "rgb(0, 106, 255)",
  primaryForeground: "rgb(248, 250, 252)",
  muted: "rgb(110, 110, 119)",
  destructive: "rgb(220, 40, 40)",
  border: "rgb(228, 228, 231)",
  transparent: "rgba(0, 0, 0, 0)",
  white: "rgb(255, 255, 255)",
};
const REM = 16;
const RADIUS = 0.45 * REM;

/** Runs in the page before its scripts: the shell's bindings and event API, recording calls. */
function installFakeShell(drives) {
  const subs = new Map();
  const shell = {
    calls: [],
    drives,
    nextPath: "",
    burn: null,
    emit(name, ...data) {
      for (const sub of [...(subs.get(name) ?? [])]) {
        if (sub.left === 0) continue;
        if (sub.left > 0) sub.left -= 1;
        sub.cb(...data);
      }
    },
    subscriptions: (name) => subs.get(name)?.size ?? 0,
  };
  window.__shell = shell;
  window.bindings = {
    main: {
      App: {
        Greet: async (name) => `Hello ${name}, It's show time!`,
        ListDir: async () => [],
        ListUSB: async () => {
          shell.calls.push(["ListUSB"]);
          return shell.drives;
        },
        OpenFileDialog: async () => {
          shell.calls.push(["OpenFileDialog"]);
          return shell.nextPath;
        },
        BurnISO: (...args) => {
          shell.calls.push(["BurnISO", ...args]);
          return new Promise((resolve, reject) => {
            shell.burn = { resolve, reject };
          });
        },
        FormatUSB: async () => null,
      },
    },
  };
  window.shellEvents = {
    subscribe(name, cb, maxCount) {
      const set = subs.get(name) ?? new Set();
      subs.set(name, set);
      const sub = { cb, left: maxCount };
      set.add(sub);
      return () => set.delete(sub);
    },
  };
}

async function openPage({ context, baseURL }, path = "/", drives = DRIVES) {
  await context.addInitScript(installFakeShell, drives);
  const page = await context.newPage();
  const fonts = [];
  page.on("request", (req) => {
    const name = new URL(req.url()).pathname;
    if (/\.(woff2?|ttf|otf)$/.test(name)) fonts.push(name);
  });
  const errors = [];
  page.on("pageerror", (err) => errors.push(err));
  await page.goto(baseURL + path);
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, fonts, errors };
}

function near(actual, expected, what, tolerance = 0.6) {
  assert.ok(
    Math.abs(actual - expected) <= tolerance,
    `${what}: ${actual} is not ${expected} (±${tolerance})`,
  );
}

/** Computed style values of the element a locator names. */
function css(locator, ...props) {
  return locator.evaluate((el, names) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
  }, props);
}

async function rect(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "element is not rendered");
  return { ...box, right: box.x + box.width, bottom: box.y + box.height };
}

const px = (v) => parseFloat(v);
/** A length as Chromium prints it. */
const len = (n) => `${Number(n.toFixed(4))}px`;

/** Waits until the progress bar's width transition has settled. */
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations().length === 0);
}

async function chooseDriveAndImage(page, devicePath, path) {
  await page.getByLabel("USB Device").selectOption(devicePath);
  await page.evaluate((p) => (window.__shell.nextPath = p), path);
  await page.getByRole("button", { name: "Browse..." }).click();
}

export const tests = [
  {
    name: "the built document and its assets",
    async run({ distDir, baseURL, context }) {
      const html = readFileSync(join(distDir, "index.html"), "utf8");
      const page = await context.newPage();
      await page.goto("about:blank");
      const doc = await page.evaluate((source) => {
        const d = new DOMParser().parseFromString(source, "text/html");
        const attr = (sel, a) => [...d.querySelectorAll(sel)].map((e) => e.getAttribute(a));
        return {
          doctype: d.doctype?.name,
          lang: d.documentElement.getAttribute("lang"),
          charset: attr("meta[charset]", "charset"),
          viewport: attr('meta[name="viewport"]', "content"),
          title: d.title,
          scripts: [...d.scripts].map((s) => [
            s.type,
            s.getAttribute("src"),
            s.parentElement.tagName,
          ]),
          styles: attr('link[rel="stylesheet"]', "href"),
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
      assert.match(doc.scripts[0][1], /^\/assets\/[\w-]+\.js$/);
      assert.equal(doc.scripts[0][2], "HEAD");
      assert.equal(doc.styles.length, 1);
      assert.match(doc.styles[0], /^\/assets\/[\w-]+\.css$/);
      assert.equal(doc.body, '<div id="root"></div>');

      const assets = readdirSync(join(distDir, "assets"));
      const kinds = (re) => assets.filter((f) => re.test(f));
      assert.equal(kinds(/\.js$/).length, 1, "one script");
      assert.equal(kinds(/\.css$/).length, 1, "one stylesheet");
      const subsets = ["cyrillic", "greek", "vietnamese", "latin-ext", "latin"];
      for (const s of subsets) {
        assert.equal(
          kinds(new RegExp(`^jetbrains-mono-${s}-wght-normal-.*\\.woff2$`)).length,
          1,
          s,
        );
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
      assert.equal(assets.length, 2 + subsets.length + 4 + 2, `unexpected assets: ${assets}`);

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
      for (const url of dazired[0].match(/url\([^)]*\)/g)) assert.match(url, /^url\(\/assets\//);

      // The stylesheet is served and the served document is the built one.
      const res = await page.request.get(`${baseURL}/`);
      assert.equal(await res.text(), html);
    },
  },

  {
    name: "navigation to /about and back without a reload, and a fresh Flash screen",
    async run(env) {
      const { page, errors } = await openPage(env);
      await page.evaluate(() => (window.__sameDocument = true));
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await page.evaluate(() => window.__shell.emit("burn:progress", 30));
      await page.getByText("30%").waitFor();

      await page.getByRole("link", { name: "About" }).click();
      await page.getByText("USB ISO Flasher for Linux").waitFor();
      assert.equal(new URL(page.url()).pathname, "/about");
      assert.equal(await page.evaluate(() => window.__shell.subscriptions("burn:progress")), 0);

      await page.getByRole("link", { name: "← Back" }).click();
      await page.getByText("Flash ISO images to USB drives").waitFor();
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(await page.evaluate(() => window.__sameDocument), true, "document reloaded");
      assert.equal(await page.getByLabel("USB Device").inputValue(), "");
      await page.getByRole("button", { name: "Browse..." }).waitFor();
      assert.equal(await page.getByRole("progressbar").count(), 0);

      // The browser's own back button walks the same history.
      await page.goBack();
      await page.getByText("USB ISO Flasher for Linux").waitFor();
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
      assert.deepEqual(errors, []);

      // A route survives a reload of the document.
      await page.reload();
      await page.getByText("USB ISO Flasher for Linux").waitFor();
    },
  },

  {
    name: "a disabled Button is drawn at half opacity and ignores clicks",
    async run(env) {
      const { page } = await openPage(env);
      const flash = page.getByRole("button", { name: "Flash" });
      assert.equal(await flash.isDisabled(), true);
      assert.deepEqual(await css(flash, "opacity", "pointer-events"), {
        opacity: "0.5",
        "pointer-events": "none",
      });
      const box = await rect(flash);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForTimeout(100);
      const burns = () =>
        page.evaluate(() => window.__shell.calls.filter((c) => c[0] === "BurnISO"));
      assert.deepEqual(await burns(), []);

      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      assert.equal((await css(flash, "opacity")).opacity, "1");
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.getByRole("button", { name: "Burning..." }).waitFor();
      assert.deepEqual(await burns(), [["BurnISO", "/iso/debian.iso", "/dev/sdb", false]]);
    },
  },

  {
    name: "Greek and Cyrillic text fetch only their own font subset",
    async run(env) {
      const { page, fonts } = await openPage(env);
      const subset = (name) => fonts.filter((f) => f.includes(`jetbrains-mono-${name}-wght`));
      assert.equal(subset("latin").length, 1, `fonts: ${fonts}`);
      for (const s of ["greek", "cyrillic", "vietnamese"]) assert.deepEqual(subset(s), [], s);
      // The wordmark's face comes in its first format only.
      assert.deepEqual(
        fonts.filter((f) => f.includes("ClarityCity")).map((f) => f.split(".").pop()),
        ["woff2"],
      );

      const show = async (text) => {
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
        await page.evaluate(() =>
          document.fonts.check('16px "JetBrains Mono Variable"', "Καλημέρα"),
        ),
        true,
      );
      await show("Привет, мир");
      assert.equal(subset("cyrillic").length, 1);
      assert.deepEqual(subset("vietnamese"), []);
      assert.equal(subset("greek").length, 1, "greek fetched once");
    },
  },

  {
    name: "Flash screen layout, empty",
    async run(env) {
      const { page } = await openPage(env);
      await page.screenshot({ path: join(env.shotDir, "index-empty.png") });
      const main = page.locator("main");
      const m = await rect(main);
      const ms = await css(
        main,
        "padding-left",
        "padding-right",
        "row-gap",
        "background-color",
        "position",
        "font-family",
      );
      assert.equal(m.height, 768);
      assert.equal(m.width, 1024);
      assert.deepEqual(ms, {
        "padding-left": "32px",
        "padding-right": "32px",
        "row-gap": "48px",
        "background-color": C.background,
        position: "relative",
        "font-family": '"JetBrains Mono Variable", monospace',
      });

      const about = page.getByRole("link", { name: "About" });
      const a = await rect(about);
      near(a.y, 24, "About top");
      near(1024 - a.right, 24, "About right");
      near(a.height, 32, "About height");
      assert.deepEqual(
        await css(
          about,
          "border-top-width",
          "border-top-color",
          "background-color",
          "font-size",
          "border-top-left-radius",
        ),
        {
          "border-top-width": "1px",
          "border-top-color": C.border,
          "background-color": C.transparent,
          "font-size": "12px",
          "border-top-left-radius": len(0.8 * RADIUS),
        },
      );

      // Heading: the wordmark in Dazired at display size, its tail in the primary colour.
      const mark = page.locator('[data-slot="wordmark"]');
      const ws = await css(
        mark,
        "font-family",
        "font-size",
        "line-height",
        "letter-spacing",
        "color",
      );
      assert.deepEqual(ws, {
        "font-family": "Dazired, sans-serif",
        "font-size": "48px",
        "line-height": "48px",
        "letter-spacing": len(-0.025 * 48),
        color: C.foreground,
      });
      assert.equal((await css(mark.getByText("io"), "color")).color, C.primary);
      assert.equal(
        await page.evaluate(() => document.fonts.check('48px "Dazired"', "Vantelio")),
        true,
      );
      const subtitle = page.getByText("Flash ISO images to USB drives");
      assert.deepEqual(await css(subtitle, "font-size", "color"), {
        "font-size": "14px",
        color: C.muted,
      });
      const w = await rect(mark);
      const st = await rect(subtitle);
      near(st.y - w.bottom, 8, "subtitle gap");
      near(w.x + w.width / 2, 512, "wordmark centred", 1);

      // The card: 80 % of the screen's content width, centred, 3rem below the heading.
      const card = page.locator('[data-slot="card"]');
      const c = await rect(card);
      near(c.width, 0.8 * (1024 - 64), "card width");
      near(c.x, (1024 - c.width) / 2, "card centred");
      near(c.y - st.bottom, 48, "heading to card");
      assert.deepEqual(
        await css(
          card,
          "border-top-width",
          "border-top-color",
          "border-top-left-radius",
          "padding-top",
          "padding-left",
          "row-gap",
        ),
        {
          "border-top-width": "1px",
          "border-top-color": C.border,
          "border-top-left-radius": len(1.4 * RADIUS),
          "padding-top": "32px",
          "padding-left": "32px",
          "row-gap": "32px",
        },
      );
      // Heading and card together are centred vertically.
      near(w.y, 768 - c.bottom, "vertical centring", 1);

      // Three equal columns, 1.5rem apart.
      const cols = await card.locator(":scope > div").first().locator(":scope > div").all();
      assert.equal(cols.length, 3);
      const cr = await Promise.all(cols.map(rect));
      const colWidth = (c.width - 2 - 64 - 2 * 24) / 3;
      for (const [i, r] of cr.entries()) near(r.width, colWidth, `column ${i} width`);
      near(cr[1].x - cr[0].right, 24, "column gap");
      near(cr[2].x - cr[1].right, 24, "column gap");

      const label = page.getByText("USB Device", { exact: true });
      assert.deepEqual(
        await css(label, "font-size", "font-weight", "text-transform", "letter-spacing", "color"),
        {
          "font-size": "12px",
          "font-weight": "500",
          "text-transform": "uppercase",
          "letter-spacing": len(0.05 * 12),
          color: C.muted,
        },
      );
      const refresh = page.getByRole("button", { name: "Refresh" });
      const rs = await css(
        refresh,
        "font-size",
        "color",
        "text-decoration-line",
        "background-color",
      );
      assert.deepEqual(rs, {
        "font-size": "12px",
        color: C.primary,
        "text-decoration-line": "underline",
        "background-color": C.transparent,
      });
      near((await rect(refresh)).right, cr[0].right, "Refresh on the right");

      const field = {
        height: "40px",
        "border-top-width": "1px",
        "border-top-color": C.border,
        "border-top-left-radius": len(0.8 * RADIUS),
        "padding-top": "8px",
        "padding-left": "12px",
        "font-size": "14px",
      };
      const fieldProps = Object.keys(field);
      const select = page.getByLabel("USB Device");
      assert.deepEqual(await css(select, ...fieldProps, "background-color", "color"), {
        ...field,
        "background-color": C.background,
        color: C.foreground,
      });
      const options = await select
        .locator("option")
        .evaluateAll((os) => os.map((o) => o.textContent));
      assert.deepEqual(options, ["Choose device...", "Ultra (SanDisk) — 15.4 GB", "sdc  — 8.0 GB"]);

      const browse = page.getByRole("button", { name: "Browse..." });
      assert.deepEqual(
        await css(browse, ...fieldProps, "background-color", "color", "cursor", "align-items"),
        {
          ...field,
          "background-color": C.transparent,
          color: C.muted,
          cursor: "pointer",
          "align-items": "center",
        },
      );
      const b = await rect(browse);
      near(b.width, colWidth, "Browse full width");

      // Action column: Flash takes the free width, Clear beside it, both at the bottom.
      const flash = page.getByRole("button", { name: "Flash" });
      const clear = page.getByRole("button", { name: "Clear" });
      const f = await rect(flash);
      const cl = await rect(clear);
      near(f.height, 36, "Flash height");
      near(f.x, cr[2].x, "Flash starts the column");
      near(cl.right, cr[2].right, "Clear ends the column");
      near(cl.x - f.right, 8, "Flash to Clear");
      near(f.bottom, cr[2].bottom, "actions at the bottom");
      near((await rect(select)).bottom, cr[0].bottom, "drop-down ends the row");
      assert.deepEqual(await css(flash, "border-top-width", "background-color", "opacity"), {
        "border-top-width": "1px",
        "background-color": C.transparent,
        opacity: "0.5",
      });
      assert.deepEqual(await css(clear, "background-color", "color", "font-size", "font-weight"), {
        "background-color": C.destructive,
        color: C.white,
        "font-size": "14px",
        "font-weight": "500",
      });
      assert.equal(await page.getByRole("progressbar").count(), 0);
      assert.equal(await page.getByText("✓ Burn complete").count(), 0);
    },
  },

  {
    name: "Flash screen layout: format warning and a burn in progress",
    async run(env) {
      const { page } = await openPage(env);
      await chooseDriveAndImage(
        page,
        "/dev/sdc",
        "/home/user/Downloads/debian-12.7.0-amd64-netinst.iso",
      );
      const warning = page.getByText("Format incompatible (ext4) — must be FAT32.");
      const section = page.locator('[data-slot="format-warning"]');
      assert.deepEqual(
        await css(section, "border-top-width", "border-top-color", "padding-top", "row-gap"),
        {
          "border-top-width": "1px",
          "border-top-color": C.border,
          "padding-top": "16px",
          "row-gap": "8px",
        },
      );
      assert.deepEqual(await css(warning, "font-size", "color", "flex-shrink"), {
        "font-size": "12px",
        color: C.destructive,
        "flex-shrink": "0",
      });
      const box = page.getByLabel("Reformat before flashing");
      const label = page.locator("label", { has: box });
      assert.deepEqual(await css(label, "font-size", "color", "cursor", "flex-shrink"), {
        "font-size": "12px",
        color: C.muted,
        cursor: "pointer",
        "flex-shrink": "0",
      });
      const wr = await rect(warning);
      const lr = await rect(label);
      near(lr.x - wr.right, 16, "warning to box");
      near(wr.y + wr.height / 2, lr.y + lr.height / 2, "row items centred", 1);
      const boxR = await rect(box);
      const textX = await label.evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el.lastChild);
        return range.getBoundingClientRect().x;
      });
      near(textX - boxR.right, 8, "box to its text", 1);

      // The path line under the image button is cut with an ellipsis.
      const pathLine = page.getByText("/home/user/Downloads/debian-12.7.0-amd64-netinst.iso");
      assert.deepEqual(await css(pathLine, "font-size", "color", "text-overflow", "white-space"), {
        "font-size": "12px",
        color: C.muted,
        "text-overflow": "ellipsis",
        "white-space": "nowrap",
      });

      assert.equal(await page.getByRole("button", { name: "Flash" }).isDisabled(), true);
      await box.check();
      const flash = page.getByRole("button", { name: "Flash" });
      await settled(page);
      assert.deepEqual(await css(flash, "background-color", "color", "opacity"), {
        "background-color": C.primary,
        color: C.primaryForeground,
        opacity: "1",
      });
      await flash.click();
      await page.evaluate(() => window.__shell.emit("burn:progress", 42));
      await page.getByText("42%").waitFor();
      await settled(page);
      await page.screenshot({ path: join(env.shotDir, "index-burning.png") });

      const burning = page.getByRole("button", { name: "Burning..." });
      assert.equal(await burning.isDisabled(), true);
      const track = page.getByRole("progressbar");
      const bar = track.locator(":scope > div");
      const t = await rect(track);
      const br = await rect(bar);
      near(t.height, 6, "track height");
      near(br.height, 6, "bar height");
      near(br.width, 0.42 * t.width, "bar width");
      near(br.x, t.x, "bar starts the track");
      const ts = await css(track, "background-color", "overflow-x", "border-top-left-radius");
      assert.equal(ts["background-color"], C.border);
      assert.equal(ts["overflow-x"], "hidden");
      assert.ok(px(ts["border-top-left-radius"]) >= 3, "track fully rounded");
      const bs = await css(
        bar,
        "background-color",
        "transition-property",
        "transition-duration",
        "border-top-left-radius",
      );
      assert.equal(bs["background-color"], C.primary);
      assert.equal(bs["transition-property"], "width");
      assert.equal(bs["transition-duration"], "0.3s");
      assert.ok(px(bs["border-top-left-radius"]) >= 3, "bar fully rounded");
      const caption = page.getByText("Writing...");
      const cap = await rect(caption);
      const pct = await rect(page.getByText("42%"));
      assert.deepEqual(await css(caption, "font-size", "color"), {
        "font-size": "12px",
        color: C.muted,
      });
      near(cap.x, t.x, "caption at the left");
      near(pct.right, t.right, "figure at the right");
      near(cap.y - t.bottom, 8, "track to caption");
    },
  },

  {
    name: "Flash screen layout: success line and error text",
    async run(env) {
      const { page } = await openPage(env);
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await page.getByRole("button", { name: "Flash" }).click();
      await page.evaluate(() => window.__shell.emit("burn:progress", 100));
      await page.getByText("100%").waitFor();
      assert.equal(await page.getByText("✓ Burn complete").count(), 0);
      await page.evaluate(() => window.__shell.burn.resolve(null));
      const done = page.getByText("✓ Burn complete");
      await done.waitFor();
      await page.getByText("Complete", { exact: true }).waitFor();
      assert.deepEqual(await css(done, "font-size", "color", "font-weight", "letter-spacing"), {
        "font-size": "14px",
        color: C.primary,
        "font-weight": "500",
        "letter-spacing": len(0.025 * 14),
      });
      const card = await rect(page.locator('[data-slot="card"]'));
      const d = await rect(done);
      near(d.y - card.bottom, 48, "success line below the card");
      near(d.x + d.width / 2, 512, "success line centred", 1);
      await settled(page);
      await page.screenshot({ path: join(env.shotDir, "index-complete.png") });

      // A failing burn on this FAT32 drive: "Failed", the figure, and the text in the card.
      await page.getByRole("button", { name: "Flash" }).click();
      await page.evaluate(() => window.__shell.emit("burn:progress", 40));
      await page.evaluate(() => window.__shell.burn.reject("exit status 1"));
      const error = page.getByRole("alert");
      await error.waitFor();
      assert.equal(await error.textContent(), "exit status 1");
      await page.getByText("Failed", { exact: true }).waitFor();
      await page.getByText("40%").waitFor();
      assert.deepEqual(await css(error, "font-size", "color"), {
        "font-size": "12px",
        color: C.destructive,
      });
      const e = await rect(error);
      const track = await rect(page.getByRole("progressbar"));
      assert.ok(e.y > track.bottom, "error below the progress block");
      assert.equal(await page.getByText("✓ Burn complete").count(), 0);
      await settled(page);
      await page.screenshot({ path: join(env.shotDir, "index-failed.png") });
    },
  },

  {
    name: "Flash screen layout: phase, time left and the helper's reason",
    async run(env) {
      const { page } = await openPage(env);
      const t0 = new Date("2026-01-01T10:00:00Z").getTime();
      await page.clock.setFixedTime(t0);
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await page.getByRole("button", { name: "Flash" }).click();
      const emit = (...args) => page.evaluate((a) => window.__shell.emit(...a), args);
      await emit("burn:phase", "write");
      await emit("burn:progress", 10);
      await page.clock.setFixedTime(t0 + 60_000);
      await emit("burn:phase", "verify");
      await emit("burn:progress", 70);
      const caption = page.getByText("Verifying... about 30 s left");
      await caption.waitFor();
      assert.deepEqual(await css(caption, "font-size", "color"), {
        "font-size": "12px",
        color: C.muted,
      });
      await settled(page);
      await page.screenshot({ path: join(env.shotDir, "index-verifying.png") });

      const reason = "the image (4.2 GB) is larger than the drive (4.0 GB): nothing was written";
      await emit("burn:error", reason);
      await page.evaluate(() => window.__shell.burn.reject("exit status 4"));
      const error = page.getByRole("alert");
      await error.waitFor();
      assert.equal(await error.textContent(), "exit status 4");
      const line = page.getByText(reason);
      assert.deepEqual(await css(line, "font-size", "color"), {
        "font-size": "12px",
        color: C.foreground,
      });
      const e = await rect(error);
      const l = await rect(line);
      near(l.y - e.bottom, 4, "error to its explanation");
      near(l.x, e.x, "explanation under the error");
      const card = await rect(page.locator('[data-slot="card"]'));
      assert.ok(l.bottom <= card.bottom - 32, "explanation inside the card");
      await page.getByText("Failed", { exact: true }).waitFor();
      await settled(page);
      await page.screenshot({ path: join(env.shotDir, "index-refused.png") });
    },
  },

  {
    name: "keyboard focus is visible and follows the reading order",
    async run(env) {
      const { page } = await openPage(env);
      const names = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Tab");
        names.push(
          await page.evaluate(() => {
            const el = document.activeElement;
            const s = getComputedStyle(el);
            return [
              el.tagName === "SELECT" ? "USB Device" : el.textContent,
              s.outlineStyle,
              s.outlineWidth,
            ];
          }),
        );
      }
      assert.deepEqual(names, [
        ["About", "solid", "3px"],
        ["Refresh", "solid", "3px"],
        ["USB Device", "solid", "3px"],
        ["Browse...", "solid", "3px"],
        ["Clear", "solid", "3px"],
      ]);
      await page.keyboard.press("Shift+Tab");
      await page.screenshot({ path: join(env.shotDir, "index-focus.png") });
    },
  },

  {
    name: "About screen layout",
    async run(env) {
      const { page } = await openPage(env, "/about");
      await page.screenshot({ path: join(env.shotDir, "about.png") });
      const main = page.locator("main");
      assert.deepEqual(
        await css(
          main,
          "padding-top",
          "padding-right",
          "padding-bottom",
          "padding-left",
          "row-gap",
          "position",
          "min-height",
        ),
        {
          "padding-top": "32px",
          "padding-right": "32px",
          "padding-bottom": "32px",
          "padding-left": "32px",
          "row-gap": "32px",
          position: "relative",
          "min-height": "768px",
        },
      );
      const back = page.getByRole("link", { name: "← Back" });
      const b = await rect(back);
      near(b.y, 24, "Back top");
      near(1024 - b.right, 24, "Back right");
      near(b.height, 32, "Back height");

      const h1 = page.getByRole("heading", { level: 1 });
      assert.equal(await h1.textContent(), "Vantelio");
      const mark = h1.locator('[data-slot="wordmark"]');
      assert.equal((await css(mark, "font-family"))["font-family"], "Dazired, sans-serif");
      const subtitle = page.getByText("USB ISO Flasher for Linux");
      near((await rect(subtitle)).y - (await rect(h1)).bottom, 8, "subtitle .5rem lower");
      assert.deepEqual(await css(subtitle, "font-size", "color"), {
        "font-size": "14px",
        color: C.muted,
      });

      const para = page.getByText(/^A lightweight native desktop app/);
      assert.equal(
        await para.textContent(),
        "A lightweight native desktop app for flashing ISO images to USB drives. Built for Linux with speed and simplicity in mind.",
      );
      const p = await rect(para);
      assert.ok(p.width <= 24 * REM + 0.5, `paragraph ${p.width}px wide`);
      near(p.x + p.width / 2, 512, "paragraph centred", 1);
      assert.deepEqual(
        await css(para, "font-size", "line-height", "color", "text-align", "max-width"),
        {
          "font-size": "14px",
          "line-height": len(1.625 * 14),
          color: C.muted,
          "text-align": "center",
          "max-width": "384px",
        },
      );

      const lines = page.locator("main > div").last().locator("p");
      const texts = await lines.allTextContents();
      assert.equal(texts.length, 3);
      assert.match(texts[0], /C\+\+/);
      assert.match(texts[0], /GTK 3/);
      assert.match(texts[0], /WebKit2GTK/);
      assert.equal(texts[1], "React 19 + TanStack Router");
      assert.match(texts[2], /shadcn\/ui/);
      assert.match(texts[2], /Tailwind CSS v4/);
      const lr = await Promise.all((await lines.all()).map(rect));
      near(lr[1].y - lr[0].bottom, 4, "stack line gap");
      near(lr[2].y - lr[1].bottom, 4, "stack line gap");
      for (const r of lr) near(r.x + r.width / 2, 512, "stack line centred", 1);
      for (const l of await lines.all()) {
        assert.deepEqual(await css(l, "font-size", "color"), {
          "font-size": "14px",
          color: C.muted,
        });
      }
      // Blocks 2rem apart, the whole centred vertically.
      near(p.y - (await rect(subtitle)).bottom, 32, "subtitle to paragraph");
      near(lr[0].y - p.bottom, 32, "paragraph to stack");
      near((await rect(h1)).y, 768 - lr[2].bottom, "vertical centring", 1);
    },
  },
];
