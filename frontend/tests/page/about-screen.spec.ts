// The About screen's layout.
import { join } from "node:path";
import { assert, C, css, inTopRightCorner, len, near, openPage, REM, rect, test } from "./fixtures";

test("About screen layout", async ({ page, shotDir }) => {
  await openPage(page, "/about");
  await page.screenshot({ path: join(shotDir, "about.png") });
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
  await inTopRightCorner(page.getByRole("link", { name: "Back" }), "Back");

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
});
