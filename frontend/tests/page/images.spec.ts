// The Flash screen's image in Chromium: the published SHA-256's verdicts as drawn (a match in
// the primary colour, a mismatch in the destructive one with both sums, the question on Flash),
// the field for a pasted sum across the card, and an image dropped on the window.
import { join } from "node:path";
import {
  assert,
  C,
  callNames,
  callsOf,
  chooseDriveAndImage,
  css,
  emit,
  openPage,
  rect,
  test,
} from "./fixtures";

const GOOD = "5f6a2ab9cb4f52bd24d2df4d38b1b0b2d1d6b8a0c5f0a33c7c3b6c1c1d2e3f40";
const BAD = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const IMAGE = "/home/user/Downloads/2024-03-15-raspios-bookworm-arm64.img.xz";

test("a published SHA-256: matching, then not, and the question on Flash", async ({
  page,
  shotDir,
}) => {
  await openPage(page);
  await page.evaluate(
    ([image, good]) => (window.__shell.sums[image] = { file: "SHA256SUMS", expected: good }),
    [IMAGE, GOOD],
  );
  await page.evaluate(([image, good]) => (window.__shell.digests[image] = good), [IMAGE, GOOD]);
  await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
  const match = page.getByText("✓ Matches the published SHA-256 (SHA256SUMS)");
  await match.waitFor();
  assert.deepEqual(await css(match, "color", "font-size"), {
    color: C.primary,
    "font-size": "12px",
  });
  assert.equal(await page.getByLabel("Published SHA-256").count(), 0);

  // The same image again, now with another digest on disk.
  await page.evaluate(([image, bad]) => (window.__shell.digests[image] = bad), [IMAGE, BAD]);
  await page.getByRole("button", { name: "Clear" }).click();
  await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
  const warning = page.getByRole("alert");
  await warning.waitFor();
  assert.match((await warning.textContent()) ?? "", /^✗ Does not match the published SHA-256/);
  assert.equal((await css(warning, "color")).color, C.destructive);
  const sums = page.locator('[data-slot="checksum"] dl');
  assert.equal((await css(sums, "font-family"))["font-family"].includes("JetBrains Mono"), true);
  // Both sums whole inside the card, whatever the width.
  const card = await rect(page.getByRole("region", { name: "Flash" }));
  const sumsBox = await rect(sums);
  assert.ok(sumsBox.right <= card.right, "the sums stay inside the card");
  await page.screenshot({ path: join(shotDir, "checksum-mismatch.png") });

  await page.getByRole("button", { name: "Flash" }).click();
  const ask = page.getByRole("alertdialog");
  await ask.waitFor();
  assert.equal(
    await ask.getByRole("heading").textContent(),
    "Flash an image that does not match its published SHA-256?",
  );
  await page.screenshot({ path: join(shotDir, "checksum-question.png") });
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached" });
  const burns = await callsOf(page, "BurnISO");
  assert.deepEqual(burns, []);
});

test("no sums file: the paste field spans the card; a dropped image is chosen", async ({
  page,
  shotDir,
}) => {
  await openPage(page);
  await page.getByLabel("USB Device").selectOption("/dev/sdb");
  await page.evaluate(([image, good]) => (window.__shell.digests[image] = good), [IMAGE, GOOD]);
  await emit(page, "image:dropped", "/d/SHA256SUMS", IMAGE);
  await page.getByRole("button", { name: "2024-03-15-raspios-bookworm-arm64.img.xz" }).waitFor();
  const field = page.getByLabel("Published SHA-256");
  await field.waitFor();
  const card = await rect(page.getByRole("region", { name: "Flash" }));
  const box = await rect(field);
  assert.ok(
    box.width > card.width * 0.8,
    `the field spans the card (${box.width} of ${card.width})`,
  );

  await field.fill(GOOD);
  await page.getByText("✓ Matches the pasted SHA-256").waitFor();
  await page.screenshot({ path: join(shotDir, "checksum-pasted.png") });
  const calls = await callNames(page);
  // The drive list and what the image is are asked for on their own schedules.
  assert.deepEqual(
    calls.filter((c) => c !== "ListUSB" && c !== "InspectImage"),
    ["FindChecksum", "ChecksumImage"],
  );
});
