// Save as image…: the drive's row with the box and the button, a save's progress with its speed,
// the saved file and the offer to flash it, and a stopped save.
import { join } from "node:path";
import { assert, callsOf, emit, openPage, rect, settled, test } from "./fixtures";

const OUTPUT = "/home/user/Documents/SanDisk-Ultra-2027-01-03.img.zst";

test("Save as image…: beside Restore drive, reading with its speed, then the file and Flash this image", async ({
  page,
  shotDir,
}) => {
  await openPage(page);
  await page.getByLabel("USB Device").selectOption("/dev/sdb");
  const save = page.getByRole("button", { name: "Save as image…" });
  const restore = page.getByRole("button", { name: "Restore drive" });
  const box = page.getByLabel("Only up to the last partition");
  assert.equal(await box.isChecked(), true, "a drive with a partition table saves up to its end");

  // One row: Eject when done on the left; the box, Save as image… and Restore drive on the right.
  const [s, r, b, eject] = [
    await rect(save),
    await rect(restore),
    await rect(box),
    await rect(page.getByLabel("Eject when done")),
  ];
  assert.ok(Math.abs(s.y + s.height / 2 - (r.y + r.height / 2)) < 1, "Save beside Restore");
  assert.ok(s.right < r.x && b.right < s.x && eject.right < b.x, "left to right in that order");
  assert.equal(s.height, r.height, "the two buttons are alike");
  await settled(page);
  await page.screenshot({ path: join(shotDir, "save-drive-row.png") });

  await page.evaluate((p) => (window.__shell.savePath = p), OUTPUT);
  await save.click();
  await page.getByRole("button", { name: "Stop" }).waitFor();
  const [[, suggested]] = await callsOf(page, "SaveFileDialog");
  assert.match(String(suggested), /^SanDisk-Ultra-\d{4}-\d{2}-\d{2}\.img\.zst$/);
  assert.deepEqual(await callsOf(page, "SaveImage"), [["SaveImage", "/dev/sdb", OUTPUT, true]]);
  assert.equal(await save.isDisabled(), true);
  await emit(page, "save:phase", "read");
  await emit(page, "save:progress", 35);
  await emit(page, "save:rate", 41_900_000, 200);
  await page.getByText("Reading the drive... 41.9 MB/s, about 3 min left").waitFor();
  await settled(page);
  await page.screenshot({ path: join(shotDir, "save-reading.png") });

  await emit(page, "save:phase", "verify");
  await emit(page, "save:progress", 100);
  await page.evaluate(
    (p) => window.__shell.save!.resolve({ path: p, bytes: 3_221_225_472 }),
    OUTPUT,
  );
  const where = page.getByText(`${OUTPUT} (3.2 GB), its SHA-256 beside it`);
  await where.waitFor();
  await page.getByText("✓ Image saved").waitFor();
  await page.mouse.move(0, 0);
  await settled(page);
  await page.screenshot({ path: join(shotDir, "save-saved.png") });
  // Under the card, centred in the window like a burn's success line.
  const line = await rect(where);
  const card = await rect(page.locator('[data-slot="card"]'));
  assert.ok(line.y > card.bottom, "the saved file is named under the card");
  assert.ok(Math.abs(line.x + line.width / 2 - 512) < 2, "centred");

  await page.getByRole("button", { name: "Flash this image" }).click();
  await page.getByRole("button", { name: "ISO File SanDisk-Ultra-2027-01-03.img.zst" }).waitFor();
});

test("a stopped save says nothing was saved and suggests no restore", async ({ page, shotDir }) => {
  await openPage(page);
  await page.getByLabel("USB Device").selectOption("/dev/sdb");
  await page.getByLabel("Only up to the last partition").uncheck();
  await page.evaluate((p) => (window.__shell.savePath = p), OUTPUT);
  await page.getByRole("button", { name: "Save as image…" }).click();
  await emit(page, "save:progress", 20);
  await page.getByRole("button", { name: "Stop" }).click();
  assert.equal(await page.getByRole("alertdialog").count(), 0, "no question before a save stops");
  assert.deepEqual(await callsOf(page, "StopBurn"), [["StopBurn"]]);
  assert.deepEqual(await callsOf(page, "SaveImage"), [["SaveImage", "/dev/sdb", OUTPUT, false]]);
  await page.evaluate(() => window.__shell.save!.reject("exit status 9"));
  await page
    .getByText("The save was stopped: the drive was not changed, and nothing was saved.")
    .waitFor();
  const restore = page.getByRole("button", { name: "Restore drive" });
  assert.equal(await restore.getAttribute("data-variant"), "outline");
  await page.mouse.move(0, 0);
  await settled(page);
  await page.screenshot({ path: join(shotDir, "save-stopped.png") });
});
