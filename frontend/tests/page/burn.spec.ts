// The Flash screen during and after a burn: the format warning, progress, phase and time left,
// success, failure and the helper's reason.
import { join } from "node:path";
import {
  assert,
  C,
  chooseDriveAndImage,
  confirmErase,
  css,
  emit,
  flashAndConfirm,
  len,
  near,
  openPage,
  px,
  rect,
  settled,
  test,
} from "./fixtures";

test("Flash screen layout: format warning and a burn in progress", async ({ page, shotDir }) => {
  await openPage(page);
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
    range.selectNodeContents(el.lastChild!);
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
  await confirmErase(page);
  await emit(page, "burn:progress", 42);
  await page.getByText("42%").waitFor();
  await settled(page);
  await page.screenshot({ path: join(shotDir, "index-burning.png") });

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
});

test("Flash screen layout: success line and error text", async ({ page, shotDir }) => {
  await openPage(page);
  await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
  await flashAndConfirm(page);
  await emit(page, "burn:progress", 100);
  await page.getByText("100%").waitFor();
  assert.equal(await page.getByText("✓ Burn complete").count(), 0);
  await page.evaluate(() => window.__shell.burn!.resolve(null));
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
  await page.screenshot({ path: join(shotDir, "index-complete.png") });

  // A failing burn on this FAT32 drive: "Failed", the figure, and the text in the card.
  await flashAndConfirm(page);
  await emit(page, "burn:progress", 40);
  await page.evaluate(() => window.__shell.burn!.reject("exit status 1"));
  // The alert holds the error (here with nothing to explain it).
  const alert = page.getByRole("alert");
  await alert.waitFor();
  assert.equal(await alert.textContent(), "exit status 1");
  const error = alert.getByText("exit status 1");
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
  await page.screenshot({ path: join(shotDir, "index-failed.png") });
});

test("Flash screen layout: phase, time left and the helper's reason", async ({ page, shotDir }) => {
  await openPage(page);
  const t0 = new Date("2026-01-01T10:00:00Z").getTime();
  await page.clock.setFixedTime(t0);
  await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
  await flashAndConfirm(page);
  await emit(page, "burn:phase", "write");
  await emit(page, "burn:progress", 10);
  await page.clock.setFixedTime(t0 + 60_000);
  await emit(page, "burn:phase", "verify");
  await emit(page, "burn:progress", 70);
  const caption = page.getByText("Verifying... about 30 s left");
  await caption.waitFor();
  assert.deepEqual(await css(caption, "font-size", "color"), {
    "font-size": "12px",
    color: C.muted,
  });
  await settled(page);
  await page.screenshot({ path: join(shotDir, "index-verifying.png") });

  const reason = "the image (4.2 GB) is larger than the drive (4.0 GB): nothing was written";
  await emit(page, "burn:error", reason);
  await page.evaluate(() => window.__shell.burn!.reject("exit status 4"));
  // The alert holds the error and the sentence saying what it means.
  const alert = page.getByRole("alert");
  await alert.waitFor();
  assert.equal(await alert.textContent(), `exit status 4${reason}`);
  const error = alert.getByText("exit status 4");
  const line = alert.getByText(reason);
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
  await page.screenshot({ path: join(shotDir, "index-refused.png") });
});
