// The screens in a right-to-left language (Arabic): the layout mirrored, the link to the other
// screen in the top left corner, the progress bar filling from the right, the back arrow turned.
import { join } from "node:path";
import type { Locator } from "@playwright/test";
import {
  assert,
  chooseDriveAndImage,
  confirmErase,
  css,
  emit,
  near,
  openPageIn,
  rect,
  settled,
  test,
  wordsOf,
} from "./fixtures";

/** Checks that a line of data starting with "/" draws the "/" left of the letter after it. */
async function slashFirst(line: Locator) {
  const text = await line.textContent();
  const [slash, next] = await line.evaluate((el) =>
    [0, 1].map((i) => {
      const range = document.createRange();
      range.setStart(el.firstChild!, i);
      range.setEnd(el.firstChild!, i + 1);
      return range.getBoundingClientRect().x;
    }),
  );
  assert.ok(slash < next, `"${text}": its "/" (at ${slash}) is not left of what follows (${next})`);
}

test("Flash screen in Arabic: mirrored, the bar filling from the right", async ({
  page,
  shotDir,
}) => {
  await openPageIn(page, "ar", "rtl");
  const t = wordsOf("ar");
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.dir, document.documentElement.lang]),
    ["rtl", "ar"],
  );

  // About in the top left corner, as far from the left edge as it is from the right in English.
  const about = await rect(page.getByRole("link", { name: t("About") }));
  near(about.y, 24, "About top");
  near(about.x, 24, "About left");

  // The drop-down's chevron and its room at the left end of the field, its text from the right.
  const select = page.getByLabel(t("USB Device"));
  const field = await rect(select);
  const chevron = await rect(page.locator("select + svg"));
  near(chevron.x - field.x, 12, "chevron from the field's left edge");
  assert.deepEqual(await css(select, "padding-left", "padding-right", "direction"), {
    "padding-left": "32px",
    "padding-right": "12px",
    direction: "rtl",
  });
  await page.screenshot({ path: join(shotDir, "rtl-index.png") });

  await chooseDriveAndImage(
    page,
    "/dev/sdb",
    "/home/user/Downloads/debian-12.7.0-amd64-netinst.iso",
    t,
  );
  // A path keeps its own order inside the right-to-left line: its leading "/" first.
  await slashFirst(page.getByText("/home/user/Downloads/debian-12.7.0-amd64-netinst.iso"));
  await page.getByRole("button", { name: t("Flash") }).click();
  await page.getByRole("alertdialog").waitFor();
  await page.screenshot({ path: join(shotDir, "rtl-index-question.png") });
  const device = page.getByRole("alertdialog").getByText("/dev/sdb");
  await slashFirst(device);
  // The question's lines, and its buttons' row, start at its right edge.
  const dialog = await rect(page.getByRole("alertdialog"));
  const title = await rect(page.getByRole("alertdialog").getByRole("heading"));
  const erase = await rect(page.getByRole("button", { name: t("Erase and flash") }));
  near(dialog.right - title.right, 24, "the question's title from its right edge", 1);
  const deviceEnd = await device.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return range.getBoundingClientRect().right;
  });
  near(dialog.right - deviceEnd, 24, "the device's text from the question's right edge", 1);
  assert.ok(erase.x - dialog.x < dialog.right - erase.right, "Erase and flash nearer the left");
  await confirmErase(page, t);
  // One figure below a half and one above: a bar anchored on the wrong side, or stretched,
  // cannot match both.
  for (const percent of [30, 75]) {
    await emit(page, "burn:progress", percent);
    await settled(page);
    const track = await rect(page.getByRole("progressbar"));
    const fill = await rect(page.getByRole("progressbar").locator("div"));
    near(fill.right, track.right, `${percent} %: the fill's right edge on the track's`);
    near(fill.width, (track.width * percent) / 100, `${percent} %: the fill's width`, 1);
    near(
      fill.x,
      track.right - (track.width * percent) / 100,
      `${percent} %: the fill's left edge`,
      1,
    );
    if (percent === 30) await page.screenshot({ path: join(shotDir, "rtl-index-burning.png") });
  }
  // The caption where lines start (the right), the figure at the other end.
  const line = page.locator('[data-slot="progress"] > div').last();
  const [caption, figure] = [
    await rect(line.locator("p").first()),
    await rect(line.locator("p").last()),
  ];
  assert.ok(
    caption.x > figure.right,
    `caption (${caption.x}) right of the figure (${figure.right})`,
  );
});

test("The back arrow points the way back in either direction", async ({ page, shotDir }) => {
  // The About screen's only link is the one back.
  // name | lang | dir | the link's distance from the left edge | the arrow's scale
  const cases = [
    ["English", "en", "ltr", 1024 - 24, "none"],
    ["Arabic", "ar", "rtl", 24, "-1 1"],
  ] as const;
  for (const [name, lang, dir, edge, scale] of cases) {
    await openPageIn(page, lang, dir, "/about");
    const back = page.getByRole("link");
    const arrow = back.locator('[aria-hidden="true"]');
    const r = await rect(back);
    near(dir === "rtl" ? r.x : r.right, edge, `${name}: Back's outer edge`);
    assert.equal((await css(arrow, "scale")).scale, scale, `${name}: the arrow's scale`);
    // The arrow comes before the word: at its left in English, at its right in Arabic.
    const [a, word] = [await rect(arrow), r];
    if (dir === "rtl") assert.ok(a.right > word.x + word.width / 2, `${name}: arrow on the right`);
    else assert.ok(a.x < word.x + word.width / 2, `${name}: arrow on the left`);
  }
  await page.screenshot({ path: join(shotDir, "rtl-about.png") });
});
