// Moving between the screens: in-page links, the browser's history, a reload.
import { assert, chooseDriveAndImage, emit, openPage, test } from "./fixtures";

test("navigation to /about and back without a reload, and a fresh Flash screen", async ({
  page,
}) => {
  const { errors } = await openPage(page);
  await page.evaluate(() => (window.__sameDocument = true));
  await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
  await emit(page, "burn:progress", 30);
  await page.getByText("30%").waitFor();

  await page.getByRole("link", { name: "About" }).click();
  await page.getByText("USB ISO Flasher for Linux").waitFor();
  assert.equal(new URL(page.url()).pathname, "/about");
  assert.equal(await page.evaluate(() => window.__shell.subscriptions("burn:progress")), 0);

  await page.getByRole("link", { name: "Back" }).click();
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
});
