// The Flash screen writing several drives: the boxes under the form, the one question naming
// each drive, a row per drive while it runs and after, in a wide window and a narrow one.
import { join } from "node:path";
import {
  assert,
  chooseDriveAndImage,
  confirmErase,
  emit,
  openPage,
  rect,
  settled,
  test,
} from "./fixtures";

const IMAGE = "/home/user/Downloads/debian-12.7.0-amd64-netinst.iso";
const WHY = "writing /dev/sdc failed at 1.2 GB: Input/output error; it holds no usable data";

for (const [what, width, height] of [
  ["", 1024, 768],
  ["narrow-640-", 640, 480],
] as const) {
  test(`several drives, ${width} × ${height}: question, rows, a failure`, async ({
    page,
    shotDir,
  }) => {
    await page.setViewportSize({ width, height });
    await openPage(page);
    await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
    await page.getByRole("group", { name: "Also write to" }).getByRole("checkbox").check();
    // The warning is of the drive that is not FAT32, whichever box chose it.
    await page.getByText("Format incompatible (ext4) — must be FAT32.").waitFor();
    await page.getByLabel("Reformat before flashing").check();
    await page.getByRole("button", { name: "Flash", exact: true }).click();
    const dialog = page.getByRole("alertdialog", { name: "Erase 2 drives?" });
    await dialog.waitFor();
    await page.screenshot({ path: join(shotDir, `${what}drives-question.png`) });
    assert.deepEqual(
      await dialog.locator('[data-slot="erase-drive"] > p:first-child').allTextContents(),
      ["SanDisk Ultra (15.4 GB) /dev/sdb", "sdc (8.0 GB) /dev/sdc"],
    );
    await confirmErase(page);

    const row = (devicePath: string, progress: number, rest: object = {}) => ({
      devicePath,
      progress,
      phase: "write",
      bytesPerSecond: 31_200_000,
      secondsLeft: 95,
      outcome: "running",
      error: "",
      ...rest,
    });
    await emit(page, "burn:drives", [
      row("/dev/sdb", 40),
      row("/dev/sdc", 15, { bytesPerSecond: 0 }),
    ]);
    await settled(page);
    await page.screenshot({ path: join(shotDir, `${what}drives-running.png`), fullPage: true });
    const card = await rect(page.locator('[data-slot="card"]'));
    for (const bar of await page.getByRole("progressbar").all()) {
      const r = await rect(bar);
      assert.ok(r.x >= card.x && r.right <= card.right, "each bar lies inside the card");
    }
    assert.deepEqual(
      await page
        .locator('[data-slot="drive-rows"] [data-slot="progress"] p:first-child')
        .allTextContents(),
      ["Writing... 31.2 MB/s, about 2 min left", "Writing... about 2 min left"],
    );

    await emit(page, "burn:drives", [
      row("/dev/sdb", 100, { phase: "verify" }),
      row("/dev/sdc", 15, { outcome: "failed", error: WHY }),
    ]);
    await page.evaluate(
      (error) =>
        window.__shell.drivesBurn!.resolve([
          {
            devicePath: "/dev/sdb",
            outcome: "complete",
            error: "",
            ejected: true,
            ejectReason: "",
          },
          { devicePath: "/dev/sdc", outcome: "failed", error, ejected: null, ejectReason: "" },
        ]),
      WHY,
    );
    const summary = page.locator('[data-slot="drives-summary"]');
    await summary.waitFor();
    assert.equal(await summary.textContent(), `1 of 2 written; sdc failed: ${WHY}`);
    assert.equal(await page.getByText("✓ Burn complete").count(), 0);
    await page.getByRole("button", { name: "Restore sdc" }).waitFor();
    await settled(page);
    await page.screenshot({ path: join(shotDir, `${what}drives-failed.png`), fullPage: true });
    // Nothing runs off the window's side.
    assert.ok(
      await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      "no sideways scroll",
    );
  });
}
