// Stopping a burn and restoring a drive: the question over the whole screen, a stopped burn,
// and a restore's phases and end.
import { join } from "node:path";
import {
  assert,
  C,
  callNames,
  callsOf,
  chooseDriveAndImage,
  css,
  emit,
  flashAndConfirm,
  near,
  openPage,
  rect,
  settled,
  test,
} from "./fixtures";

test("Stop asks over the whole screen; a stopped burn reads Stopped and offers Restore", async ({
  page,
  shotDir,
}) => {
  await openPage(page);
  await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
  await flashAndConfirm(page);
  await emit(page, "burn:phase", "write");
  await emit(page, "burn:progress", 35);
  await page.getByRole("button", { name: "Stop" }).click();
  const dialog = page.getByRole("alertdialog", { name: "Stop writing to SanDisk Ultra?" });
  await dialog.waitFor();
  await settled(page);
  await page.screenshot({ path: join(shotDir, "index-stop-question.png") });

  // The overlay covers the window and dims it; the question sits in its middle with the safe
  // answer focused.
  const overlay = await rect(page.locator('[data-slot="dialog-backdrop"]'));
  assert.deepEqual([overlay.x, overlay.y, overlay.width, overlay.height], [0, 0, 1024, 768]);
  const d = await rect(dialog);
  near(d.x + d.width / 2, 512, "question centred across", 1);
  near(d.y + d.height / 2, 384, "question centred down", 1);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Keep writing");
  // A click outside the question reaches nothing below it.
  await page.mouse.click(980, 40);
  assert.equal(new URL(page.url()).pathname, "/");
  const stopButton = page.getByRole("button", { name: "Stop writing" });
  assert.deepEqual(await css(stopButton, "background-color"), {
    "background-color": C.destructive,
  });

  await stopButton.click();
  const calls = await callNames(page);
  assert.ok(calls.includes("StopBurn"), `calls: ${calls.join(", ")}`);
  const reason = "stopped on request while writing /dev/sdb: the drive holds no usable data";
  await emit(page, "burn:error", reason);
  await page.evaluate(() => window.__shell.burn?.reject("exit status 9"));
  await page.getByText("Stopped", { exact: true }).waitFor();
  assert.equal(await page.getByText("Failed", { exact: true }).count(), 0);
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(await css(page.getByText(reason), "font-size", "color"), {
    "font-size": "12px",
    color: C.destructive,
  });
  const restore = page.getByRole("button", { name: "Restore drive" });
  await page.mouse.move(0, 0); // no hover colour
  await settled(page);
  assert.deepEqual(await css(restore, "background-color"), { "background-color": C.primary });
  await page.screenshot({ path: join(shotDir, "index-stopped.png") });

  // Restore: asked with the drive's size, then its phases and its end.
  await restore.click();
  await page.getByRole("alertdialog", { name: "Restore SanDisk Ultra (15.4 GB)?" }).waitFor();
  await page.getByRole("button", { name: "Erase and restore" }).click();
  await emit(page, "format:phase", "filesystem");
  await emit(page, "format:progress", 60);
  await page.getByText("Creating the FAT32 file system...").waitFor();
  await settled(page);
  await page.screenshot({ path: join(shotDir, "index-restoring.png") });
  await emit(page, "format:progress", 100);
  await emit(page, "format:eject", true, "");
  await page.evaluate(() => window.__shell.format?.resolve(null));
  await page.getByText("✓ Drive restored: one empty FAT32 partition").waitFor();
  await page.getByText("The drive was ejected: it can be unplugged.").waitFor();
  const formats = await callsOf(page, "FormatUSB");
  assert.deepEqual(formats, [["FormatUSB", "/dev/sdb", true]]);
  await settled(page);
  await page.screenshot({ path: join(shotDir, "index-restored.png") });
});
