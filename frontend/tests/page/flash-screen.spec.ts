// The Flash screen before a burn: its layout, the disabled Flash button, keyboard focus.
import { join } from "node:path";
import {
  assert,
  C,
  callsOf,
  chooseDriveAndImage,
  confirmErase,
  css,
  inTopRightCorner,
  len,
  near,
  openPage,
  RADIUS,
  rect,
  test,
} from "./fixtures";

test("Flash screen layout, empty", async ({ page, shotDir }) => {
  await openPage(page);
  await page.screenshot({ path: join(shotDir, "index-empty.png") });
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
    // The page's face, then the system's for Chinese and Arabic (scripts.spec.ts).
    "font-family":
      '"JetBrains Mono Variable", "Noto Sans Mono CJK SC", "Noto Sans CJK SC", ' +
      '"Noto Sans Arabic", "Noto Naskh Arabic", monospace',
  });

  const about = page.getByRole("link", { name: "About" });
  await inTopRightCorner(about, "About");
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
      "border-top-color": C.input,
      "background-color": C.transparent,
      "font-size": "12px",
      "border-top-left-radius": len(0.8 * RADIUS),
    },
  );

  // Heading: the wordmark in Dazired at display size, its tail in the primary colour.
  const mark = page.locator('[data-slot="wordmark"]');
  const ws = await css(mark, "font-family", "font-size", "line-height", "letter-spacing", "color");
  assert.deepEqual(ws, {
    "font-family": "Dazired, sans-serif",
    "font-size": "48px",
    "line-height": "48px",
    "letter-spacing": len(-0.025 * 48),
    color: C.foreground,
  });
  assert.equal((await css(mark.getByText("io"), "color")).color, C.primary);
  assert.equal(await page.evaluate(() => document.fonts.check('48px "Dazired"', "Vantelio")), true);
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
  const rs = await css(refresh, "font-size", "color", "text-decoration-line", "background-color");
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
    "border-top-color": C.input,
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
  const options = await select.locator("option").evaluateAll((os) => os.map((o) => o.textContent));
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
});

test("a disabled Button is drawn at half opacity and ignores clicks", async ({ page }) => {
  await openPage(page);
  const flash = page.getByRole("button", { name: "Flash" });
  assert.equal(await flash.isDisabled(), true);
  assert.deepEqual(await css(flash, "opacity", "pointer-events"), {
    opacity: "0.5",
    "pointer-events": "none",
  });
  const box = await rect(flash);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForTimeout(100);
  const burns = () => callsOf(page, "BurnISO");
  assert.deepEqual(await burns(), []);

  await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
  assert.equal((await css(flash, "opacity")).opacity, "1");
  // No sums file beside the image: the field for a pasted sum moves the card's content.
  await page.getByLabel("Published SHA-256").waitFor();
  const enabledBox = await rect(flash);
  await page.mouse.click(enabledBox.x + enabledBox.width / 2, enabledBox.y + enabledBox.height / 2);
  await confirmErase(page);
  await page.getByRole("button", { name: "Burning..." }).waitFor();
  assert.deepEqual(await burns(), [["BurnISO", "/iso/debian.iso", "/dev/sdb", false, true]]);
});

test("keyboard focus is visible and follows the reading order", async ({ page, shotDir }) => {
  await openPage(page);
  const names = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press("Tab");
    names.push(
      await page.evaluate(() => {
        const el = document.activeElement!;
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
  await page.screenshot({ path: join(shotDir, "index-focus.png") });
});
