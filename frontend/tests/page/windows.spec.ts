// The Flash screen with a Windows installer chosen: the notice under the image, no format
// question, Flash ready.
import { join } from "node:path";
import { assert, C, chooseDriveAndImage, css, near, openPage, rect, test } from "./fixtures";

test("Flash screen layout: the notice under a Windows installer", async ({ page, shotDir }) => {
  await openPage(page);
  await page.evaluate(() => {
    window.__shell.imageKind = {
      kind: "windows",
      volumeLabel: "CCCOMA_X64FRE_EN-US_DV9",
      problem: "",
    };
  });
  await chooseDriveAndImage(page, "/dev/sdc", "/home/user/Downloads/Win11_23H2_x64.iso");
  const notice = page.getByRole("note");
  await notice.waitFor();
  assert.equal(
    await notice.textContent(),
    "Windows installer — its files will be copied onto a new FAT32 partition; the stick starts on UEFI PCs.",
  );
  assert.deepEqual(await css(notice, "font-size", "color"), {
    "font-size": "12px",
    color: C.primary,
  });
  // It wraps inside the image's column, under the path line.
  const n = await rect(notice);
  const column = await rect(page.getByRole("button", { name: "Win11_23H2_x64.iso" }));
  const path = await rect(page.getByText("/home/user/Downloads/Win11_23H2_x64.iso"));
  near(n.x, column.x, "notice starts with the column");
  assert.ok(n.right <= column.right + 0.6, "notice stays in its column");
  assert.ok(n.y >= path.bottom, "notice under the path line");
  // A Windows write makes its own FAT32 partition: no format warning, Flash ready.
  assert.equal(await page.getByText(/Format incompatible/).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Flash" }).isDisabled(), false);
  await page.screenshot({ path: join(shotDir, "index-windows.png") });
});

test("an image whose UDF tree is larger than any Windows installer's says why", async ({
  page,
  shotDir,
}) => {
  await openPage(page);
  await page.evaluate(() => {
    window.__shell.imageKind = {
      kind: "raw",
      volumeLabel: "",
      problem:
        "its UDF file system is larger than any Windows installer's (more than 65536 extents)",
    };
  });
  await chooseDriveAndImage(page, "/dev/sdc", "/home/user/Downloads/crafted.iso");
  const why = page.getByText(/^Not a Windows installer we can write/);
  await why.waitFor();
  assert.equal(
    await why.textContent(),
    "Not a Windows installer we can write: its UDF file system is larger than any Windows " +
      "installer's (more than 65536 extents). Flash writes it byte for byte, as it is.",
  );
  assert.deepEqual(await css(why, "font-size", "color"), {
    "font-size": "12px",
    color: C.destructive,
  });
  const w = await rect(why);
  const column = await rect(page.getByRole("button", { name: "crafted.iso" }));
  assert.ok(w.right <= column.right + 0.6, "the reason stays in its column");
  assert.equal(await page.getByRole("note").count(), 0);
  await page.screenshot({ path: join(shotDir, "index-udf-too-large.png") });
});
