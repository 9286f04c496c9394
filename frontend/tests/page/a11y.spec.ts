// The page as a screen reader and a keyboard meet it: axe-core's WCAG 2.1 A and AA rules over
// every state of both screens, a keyboard-only walk of the whole road, what the live regions
// say, and the layout in a narrow window (200 % zoom, 640 × 480).
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { expect, type Page } from "@playwright/test";
import { drive, partition } from "../../src/test/shell-core";
import {
  assert,
  callsOf,
  chooseDriveAndImage,
  DRIVES,
  confirmErase,
  emit,
  flashAndConfirm,
  openPage,
  rect,
  settled,
  test,
} from "./fixtures";

/** The colour schemes the page is checked in; one more entry when the theme has another. */
const SCHEMES = ["light", "dark"] as const;

const WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
const IMAGE = "/home/user/Downloads/debian-12.7.0-amd64-netinst.iso";
const GOOD = "5f6a2ab9cb4f52bd24d2df4d38b1b0b2d1d6b8a0c5f0a33c7c3b6c1c1d2e3f40";
const BAD = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

/** Runs axe over the page as it is now and fails with every violation, of any impact. */
async function noViolations(page: Page, state: string) {
  await settled(page);
  const { violations } = await new AxeBuilder({ page }).withTags(WCAG).analyze();
  const found = violations.map(
    (v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
  );
  assert.deepEqual(found, [], `axe in state "${state}"`);
}

const text = (page: Page, slot: string) =>
  page.locator(`[data-slot="${slot}"]`).evaluate((el) => el.textContent);
/** The job's polite region, there from the start. */
const jobSaid = (page: Page) => text(page, "job-status");
/** Waits until the job's region says `words`. */
const jobSays = (page: Page, words: string) =>
  expect(page.locator('[data-slot="job-status"]')).toHaveText(words);

/** Makes ChecksumImage wait until `release` (or never), as a long computation does. */
async function holdChecksum(page: Page) {
  await page.evaluate(() => {
    const app = window.bindings.main.App;
    app.ChecksumImage = (imagePath: string) =>
      new Promise<string>(() => window.__shell.emit("checksum:progress", 10, imagePath));
  });
}

for (const scheme of SCHEMES) {
  test.describe(`axe, ${scheme}`, () => {
    test.beforeEach(async ({ page }) => page.emulateMedia({ colorScheme: scheme }));

    test("a burn: idle, drive, image, question, each phase, complete, failed", async ({ page }) => {
      await openPage(page);
      await noViolations(page, "idle");
      await page.getByLabel("USB Device").selectOption("/dev/sdc");
      await noViolations(page, "drive chosen (format warning)");
      await page.evaluate((p) => (window.__shell.nextPath = p), IMAGE);
      await page.getByRole("button", { name: "Browse..." }).click();
      await page.getByLabel("Published SHA-256").waitFor();
      await noViolations(page, "image chosen");
      await page.getByLabel("Published SHA-256").fill("not a sum");
      await noViolations(page, "pasted sum invalid");
      await page.getByLabel("Published SHA-256").fill("");
      await page.getByLabel("Reformat before flashing").check();
      await page.getByRole("button", { name: "Flash" }).click();
      await page.getByRole("alertdialog").waitFor();
      await noViolations(page, "erase question");
      await confirmErase(page);
      for (const [phase, percent] of [
        ["format", 2],
        ["write", 40],
        ["verify", 80],
        ["eject", 100],
      ] as const) {
        await emit(page, "burn:phase", phase);
        await emit(page, "burn:progress", percent);
        await noViolations(page, `running: ${phase}`);
      }
      await emit(page, "burn:eject", true, "");
      await page.evaluate(() => window.__shell.burn!.resolve(null));
      await page.getByText("✓ Burn complete").waitFor();
      await noViolations(page, "complete");

      await flashAndConfirm(page);
      const sentence = "writing /dev/sdb failed at byte 1048576: Input/output error";
      const raw = `ERROR:${sentence}\tcode=drive-write-failed drive=/dev/sdb offset=1048576`;
      await emit(page, "burn:error", sentence, {
        code: "drive-write-failed",
        fields: { drive: "/dev/sdb", offset: "1048576", detail: "Input/output error" },
        raw,
      });
      await page.evaluate(() => window.__shell.burn!.reject("exit status 6"));
      await page.getByRole("alert").waitFor();
      await noViolations(page, "failed");
      // The helper's line, behind a disclosure the keyboard opens.
      const details = page.getByText("Details", { exact: true });
      await details.focus();
      await page.keyboard.press("Enter");
      await page.getByText(raw).waitFor();
      await noViolations(page, "failed, details open");
    });

    test("stop and restore: the stop question, stopped, restore question, restoring, restored", async ({
      page,
    }) => {
      await openPage(page);
      await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
      await flashAndConfirm(page);
      await emit(page, "burn:progress", 30);
      await page.getByRole("button", { name: "Stop" }).click();
      await page.getByRole("alertdialog").waitFor();
      await noViolations(page, "stop question");
      await page.getByRole("button", { name: "Stop writing" }).click();
      await page.evaluate(() => window.__shell.burn!.reject("exit status 9"));
      await page.getByText("Stopped", { exact: true }).waitFor();
      await noViolations(page, "stopped");
      await page.getByRole("button", { name: "Restore drive" }).click();
      await page.getByRole("alertdialog").waitFor();
      await noViolations(page, "restore question");
      await page.getByRole("button", { name: "Erase and restore" }).click();
      for (const phase of ["wipe", "filesystem", "table"]) {
        await emit(page, "format:phase", phase);
        await emit(page, "format:progress", 50);
        await noViolations(page, `restoring: ${phase}`);
      }
      await emit(page, "format:progress", 100);
      await page.evaluate(() => window.__shell.format!.resolve(null));
      await page.getByText("✓ Drive restored: one empty FAT32 partition").waitFor();
      await noViolations(page, "restored");
    });

    test("a save: the drive's row, reading and checking with its speed, saved, stopped, failed", async ({
      page,
    }) => {
      await openPage(page);
      await page.getByLabel("USB Device").selectOption("/dev/sdb");
      await noViolations(page, "save offered");
      await page.evaluate(() => (window.__shell.savePath = "/home/user/Documents/stick.img.zst"));
      await page.getByRole("button", { name: "Save as image…" }).click();
      for (const [phase, percent] of [
        ["read", 30],
        ["verify", 80],
      ] as const) {
        await emit(page, "save:phase", phase);
        await emit(page, "save:progress", percent);
        await emit(page, "save:rate", 52_000_000, 75);
        await noViolations(page, `saving: ${phase}`);
      }
      await emit(page, "save:progress", 100);
      await page.evaluate(() =>
        window.__shell.save!.resolve({ path: "/home/user/Documents/stick.img.zst", bytes: 2e9 }),
      );
      await page.getByText("✓ Image saved").waitFor();
      await noViolations(page, "saved");

      await page.getByRole("button", { name: "Save as image…" }).click();
      await page.getByRole("button", { name: "Stop" }).click();
      await page.evaluate(() => window.__shell.save!.reject("exit status 9"));
      await page.getByText("Stopped", { exact: true }).waitFor();
      await noViolations(page, "save stopped");

      await page.getByRole("button", { name: "Save as image…" }).click();
      await emit(page, "save:error", "cannot save to /home/user/Documents/stick.img.zst: refused");
      await page.evaluate(() => window.__shell.save!.reject("exit status 5"));
      await page.getByRole("alert").waitFor();
      await noViolations(page, "save failed");
    });

    test("the image's checks: checking and its question, matching, not matching, not computed", async ({
      page,
    }) => {
      await openPage(page);
      await page.evaluate(
        ([image, sum]) => (window.__shell.sums[image] = { file: "SHA256SUMS", expected: sum }),
        [IMAGE, GOOD],
      );
      await holdChecksum(page);
      await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
      await page.getByText(/Computing the image's SHA-256/).waitFor();
      await noViolations(page, "checksum: checking");
      await page.getByRole("button", { name: "Flash" }).click();
      await page.getByRole("alertdialog").waitFor();
      await noViolations(page, "question: unchecked image");
      await page.keyboard.press("Escape");

      for (const [digest, seen] of [
        [GOOD, "✓ Matches"],
        [BAD, "✗ Does not match"],
      ]) {
        await page.evaluate(
          ([image, d]) => {
            window.__shell.digests[image] = d;
            window.bindings.main.App.ChecksumImage = async (p: string) => window.__shell.digests[p];
          },
          [IMAGE, digest],
        );
        await page.getByRole("button", { name: "Clear" }).click();
        await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
        await page.getByText(seen).waitFor();
        await noViolations(page, `checksum: ${seen}`);
      }
      await page.evaluate(() => {
        window.bindings.main.App.ChecksumImage = () => Promise.reject("read error");
      });
      await page.getByRole("button", { name: "Clear" }).click();
      await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
      await page.getByText(/could not be computed/).waitFor();
      await noViolations(page, "checksum: failed");
    });

    test("several drives: ticked, one question, rows running, one failed, all complete", async ({
      page,
    }) => {
      await openPage(page);
      await chooseDriveAndImage(page, "/dev/sdb", IMAGE);
      await page.getByRole("group", { name: "Also write to" }).getByRole("checkbox").check();
      await noViolations(page, "a second drive ticked (format warning)");
      await page.getByLabel("Reformat before flashing").check();
      await page.getByRole("button", { name: "Flash" }).click();
      await page.getByRole("alertdialog", { name: "Erase 2 drives?" }).waitFor();
      await noViolations(page, "one question for both drives");
      await confirmErase(page);
      const drives = (second: object) => [
        {
          devicePath: "/dev/sdb",
          progress: 40,
          phase: "write",
          bytesPerSecond: 31_200_000,
          secondsLeft: 30,
          outcome: "running",
          error: "",
        },
        {
          devicePath: "/dev/sdc",
          progress: 10,
          phase: "write",
          bytesPerSecond: 9_000_000,
          secondsLeft: -1,
          outcome: "running",
          error: "",
          ...second,
        },
      ];
      await emit(page, "burn:drives", drives({}));
      await noViolations(page, "rows running");
      const why = "writing /dev/sdc failed: Input/output error; it holds no usable data";
      await emit(page, "burn:drives", drives({ outcome: "failed", error: why }));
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
        why,
      );
      await page.getByRole("button", { name: "Flash the failed drive again" }).waitFor();
      await noViolations(page, "one of two failed");
      await page.getByRole("button", { name: "Flash the failed drive again" }).click();
      await page.getByRole("group", { name: "Also write to" }).getByRole("checkbox").check();
      await page.getByLabel("Reformat before flashing").check();
      await page.getByRole("button", { name: "Flash", exact: true }).click();
      await confirmErase(page);
      await page.evaluate(() =>
        window.__shell.drivesBurn!.resolve(
          ["/dev/sdc", "/dev/sdb"].map((devicePath) => ({
            devicePath,
            outcome: "complete",
            error: "",
            ejected: true,
            ejectReason: "",
          })),
        ),
      );
      await page.getByText("✓ Burn complete").waitFor();
      await noViolations(page, "both complete");
    });

    test("a Windows image, writable and not; the About screen", async ({ page }) => {
      await openPage(page);
      for (const problem of ["", "install.wim is 4.6 GB, over FAT32's 4 GiB"]) {
        await page.evaluate(
          (p) =>
            (window.__shell.imageKind = { kind: "windows", volumeLabel: "CCCOMA", problem: p }),
          problem,
        );
        await page.getByRole("button", { name: "Clear" }).click();
        await chooseDriveAndImage(page, "/dev/sdc", "/home/user/Win11_23H2_x64.iso");
        await page.getByRole("note").waitFor();
        await noViolations(page, `Windows image${problem ? ", too large" : ""}`);
      }
      await page.getByRole("link", { name: "About" }).click();
      await page.getByText("USB ISO Flasher for Linux").waitFor();
      await noViolations(page, "About");
    });
  });
}

/** Where the focus is, and whether it shows: never the document's body, always a ring. */
async function focusShown(page: Page, step: string) {
  const f = await page.evaluate(() => {
    const el = document.activeElement;
    if (el === null || el === document.body) return null;
    const s = getComputedStyle(el);
    return {
      what: el.getAttribute("aria-label") ?? el.textContent ?? el.tagName,
      visible: el.matches(":focus-visible"),
      outline: s.outlineStyle,
      width: parseFloat(s.outlineWidth),
    };
  });
  assert.ok(f !== null, `${step}: the focus fell to the body`);
  assert.ok(f.visible && f.outline !== "none" && f.width >= 2, `${step}: ${JSON.stringify(f)}`);
  return f.what;
}

/** Tabs forward until the focus is on `name` (at most 20 stops), checking every stop. */
async function tabTo(page: Page, name: string, back = false) {
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    if ((await focusShown(page, `Tab towards ${name}`)).trim() === name) return;
  }
  assert.fail(`no Tab stop named ${name}`);
}

test("a save by keyboard alone: the box, Save as image…, what is heard, Flash this image", async ({
  page,
}) => {
  await openPage(page);
  await page.keyboard.press("Tab");
  await tabTo(page, "USB Device");
  await page.keyboard.press("ArrowDown");
  // A check box is named by its label, not by its own text: Tab until it has the focus.
  const box = page.getByLabel("Only up to the last partition");
  for (let i = 0; i < 20 && !(await box.evaluate((el) => el === document.activeElement)); i++) {
    await page.keyboard.press("Tab");
    await focusShown(page, "Tab towards the box");
  }
  await page.keyboard.press("Space");
  assert.equal(await box.isChecked(), false);
  const path = "/home/user/Documents/stick.img.zst";
  await page.evaluate((p) => (window.__shell.savePath = p), path);
  await tabTo(page, "Save as image…");
  await page.keyboard.press("Enter");
  // Save as image… is disabled while the save runs: the focus goes on to Stop.
  assert.equal(await focusShown(page, "after Save as image…"), "Stop");
  assert.deepEqual(await callsOf(page, "SaveImage"), [["SaveImage", "/dev/sdb", path, false]]);
  await emit(page, "save:phase", "read");
  await emit(page, "save:progress", 55);
  await jobSays(page, "Reading the drive: 50 percent");
  const bar = page.getByRole("progressbar", { name: "Read progress" });
  assert.equal(await bar.getAttribute("aria-valuetext"), "55%, Reading the drive...");
  await emit(page, "save:phase", "verify");
  await jobSays(page, "Checking the image: 50 percent");
  await emit(page, "save:progress", 100);
  await page.evaluate((p) => window.__shell.save!.resolve({ path: p, bytes: 5e8 }), path);
  const done = page.getByText("✓ Image saved");
  await done.waitFor();
  assert.equal(
    await done.locator("xpath=../..").getAttribute("role"),
    "status",
    "the saved file is said where it is shown",
  );
  await tabTo(page, "Flash this image");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "ISO File stick.img.zst" }).waitFor();
});

test("the whole road by keyboard alone: choose, flash, stop, restore, About and back", async ({
  page,
}) => {
  await openPage(page);
  // The regions a job speaks through are there, silent, before any job.
  assert.equal(await jobSaid(page), "");
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.equal(await page.title(), "Vantelio");

  await page.keyboard.press("Tab");
  await tabTo(page, "USB Device");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.getByLabel("USB Device").inputValue(), "/dev/sdb");
  await page.evaluate((p) => (window.__shell.nextPath = p), IMAGE);
  await tabTo(page, "ISO File Browse...");
  await page.keyboard.press("Enter");
  await page.getByText(IMAGE).waitFor();
  await tabTo(page, "Flash");
  await page.keyboard.press("Enter");
  assert.equal(await focusShown(page, "erase question"), "Cancel");
  // The page behind the question is out of reach meanwhile.
  const inert = () => page.evaluate(() => document.getElementById("root")!.inert);
  assert.equal(await inert(), true);
  await page.keyboard.press("Tab");
  assert.equal(await focusShown(page, "erase question, Tab"), "Erase and flash");
  await page.keyboard.press("Enter");
  // Flash is disabled while the burn runs: the focus goes on to Stop.
  assert.equal(await focusShown(page, "after Erase and flash"), "Stop");
  assert.equal(await inert(), false);
  await page.getByText("Writing...").waitFor();
  await jobSays(page, "Writing");
  await emit(page, "burn:phase", "write");
  await emit(page, "burn:progress", 30);
  await jobSays(page, "Writing: 25 percent");
  const bar = page.getByRole("progressbar", { name: "Write progress" });
  assert.equal(await bar.getAttribute("aria-valuetext"), "30%, Writing...");
  assert.equal(await bar.getAttribute("aria-valuenow"), "30");

  await page.keyboard.press("Enter");
  assert.equal(await focusShown(page, "stop question"), "Keep writing");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  // Stop turns into Clear once the burn ends: the focus is moved off it, onto the bar.
  assert.equal(await focusShown(page, "after Stop writing"), "Write progress");
  const reason = "stopped on request while writing /dev/sdb: the drive holds no usable data";
  await emit(page, "burn:error", reason);
  await page.evaluate(() => window.__shell.burn!.reject("exit status 9"));
  await page.getByText("Stopped", { exact: true }).waitFor();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  assert.equal(await page.getByText(reason).count(), 1, "one more Enter kept the stop report");
  const stopped = page.locator('[data-slot="stopped"]').locator("xpath=..");
  assert.equal(await stopped.getAttribute("role"), "status");
  assert.equal(await jobSaid(page), "");

  await tabTo(page, "Restore drive", true);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  assert.equal(await focusShown(page, "restore question"), "Erase and restore");
  await page.keyboard.press("Enter");
  assert.equal(await focusShown(page, "after Erase and restore"), "Write progress");
  await emit(page, "format:phase", "filesystem");
  await emit(page, "format:progress", 60);
  await jobSays(page, "Creating the FAT32 file system: 50 percent");
  await emit(page, "format:progress", 100);
  await emit(page, "format:eject", true, "");
  await page.evaluate(() => window.__shell.format!.resolve(null));
  const done = page.getByText("✓ Drive restored: one empty FAT32 partition");
  await done.waitFor();
  assert.deepEqual(
    await done.locator("xpath=../..").evaluate((el) => [el.getAttribute("role"), el.textContent]),
    [
      "status",
      "✓ Drive restored: one empty FAT32 partitionThe drive was ejected: it can be unplugged.",
    ],
  );

  // To About and back: the heading takes the focus, the title names the screen and is said.
  await tabTo(page, "About");
  await page.keyboard.press("Enter");
  await page.getByText("USB ISO Flasher for Linux").waitFor();
  assert.equal(await focusShown(page, "on About"), "Vantelio");
  assert.equal(await page.title(), "About — Vantelio");
  await expect(page.locator('[data-slot="screen-status"]')).toHaveText("About — Vantelio");
  await tabTo(page, "←Back");
  assert.equal(await page.getByRole("link", { name: "Back", exact: true }).count(), 1);
  await page.keyboard.press("Enter");
  await page.getByText("Flash ISO images to USB drives").waitFor();
  assert.equal(await focusShown(page, "back on Flash"), "Vantelio");
  assert.equal(await page.title(), "Vantelio");
  await expect(page.locator('[data-slot="screen-status"]')).toHaveText("Vantelio");
});

test("what is said: the failure whole and at once, Flash's obstacle, the check once", async ({
  page,
}) => {
  await openPage(page);
  // Flash is described by what keeps it from going on.
  await page.getByLabel("USB Device").selectOption("/dev/sdc");
  const flash = page.getByRole("button", { name: "Flash" });
  const warning = await page
    .getByText("Format incompatible (ext4) — must be FAT32.")
    .evaluate((el) => [el.id, el.closest('[role="status"]') !== null]);
  assert.deepEqual(warning, [await flash.getAttribute("aria-describedby"), true]);
  await page.getByLabel("Reformat before flashing").check();
  assert.equal(await flash.getAttribute("aria-describedby"), null);

  // The check's region keeps its words while the percent moves beside it.
  await page.evaluate(
    ([image, sum]) => (window.__shell.sums[image] = { file: "SHA256SUMS", expected: sum }),
    [IMAGE, GOOD],
  );
  await holdChecksum(page);
  await page.evaluate((p) => (window.__shell.nextPath = p), IMAGE);
  await page.getByRole("button", { name: "Browse..." }).click();
  await page.getByText("10%").waitFor();
  const said = () => text(page, "checksum-status");
  const first = await said();
  await emit(page, "checksum:progress", 55, IMAGE);
  await page.getByText("55%").waitFor();
  assert.equal(await said(), first);
  assert.equal(first, "Computing the image's SHA-256 to compare with SHA256SUMS...");

  // The failure: the alert was there before it, and holds the error and its sentence.
  await page.getByRole("button", { name: "Flash" }).click();
  await page.getByRole("button", { name: "Flash anyway" }).click();
  await confirmErase(page);
  const alert = page.locator('[data-slot="error-alert"]');
  assert.equal(await alert.getAttribute("role"), "alert");
  assert.equal(await alert.textContent(), "");
  await page.evaluate(() => window.__shell.burn!.reject("exit status 126"));
  await expect(alert).toHaveText(
    "exit status 126The authorisation was dismissed. Nothing was written.",
  );
  // The captions are drawn in capitals by the style alone, and reach the browser's
  // accessibility tree as words: the fields' names, never "USB DEVICE".
  const label = page.getByText("USB Device", { exact: true });
  assert.equal(await label.evaluate((el) => getComputedStyle(el).textTransform), "uppercase");
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const named = nodes.map((n) => `${n.role?.value} ${n.name?.value ?? ""}`);
  assert.ok(named.includes("combobox USB Device"), named.join("\n"));
  assert.ok(named.includes(`button ISO File ${IMAGE.split("/").pop()}`));
  assert.deepEqual(
    named.filter((n) => /USB DEVICE|ISO FILE|←/.test(n)),
    [],
    "capitals or the arrow read aloud",
  );
});

/** The contrast ratio of two colours as Chromium prints them ("rgb(r, g, b)"). */
function contrast(a: string, b: string) {
  const lum = (c: string) => {
    const [r, g, bl] = (c.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

for (const scheme of SCHEMES) {
  test(`contrast axe does not measure, ${scheme}: the focus ring and the fields' edges`, async ({
    page,
  }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openPage(page);
    await page.getByLabel("USB Device").selectOption("/dev/sdb");
    await page.evaluate((p) => (window.__shell.nextPath = p), IMAGE);
    await page.getByRole("button", { name: "Browse..." }).click();
    const field = page.getByLabel("Published SHA-256");
    await field.waitFor();
    const page_ = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    for (const control of [
      page.getByLabel("USB Device"),
      page.getByRole("button", { name: "ISO File" }),
      field,
    ]) {
      const edge = await control.evaluate((el) => getComputedStyle(el).borderTopColor);
      assert.ok(contrast(edge, page_) >= 3, `field edge ${edge} on ${page_}`);
    }
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement!).outlineColor);
    assert.ok(contrast(ring, page_) >= 3, `focus ring ${ring} on ${page_}`);
  });
}

/** Nothing wider than the window: the page never scrolls sideways. */
async function noSidewaysScroll(page: Page, state: string) {
  const [scroll, client] = await page.evaluate(() => [
    document.documentElement.scrollWidth,
    document.documentElement.clientWidth,
  ]);
  assert.ok(scroll <= client, `${state}: ${scroll} px wide in a ${client} px window`);
}

/** A disk whose question before erasing is taller than a small window: many partitions, each
 *  mounted and holding a system. */
const CROWDED = drive({
  blockDevice: "sdd",
  product: "Portable SSD T7 Shield",
  manufacturer: "Samsung Electronics",
  capacity: "2000.4 GB",
  format: "ext4",
  sizeBytes: 2_000_398_934_016,
  partitions: [1, 2, 3, 4, 5].map((n) =>
    partition({
      name: `sdd${n}`,
      label: `PART${n}`,
      format: "ext4",
      size: "400.0 GB",
      mountpoint: `/media/user/PART${n}`,
      osRelease: "Debian GNU/Linux 12 (bookworm)",
      partType: "0x83",
    }),
  ),
});

async function insideCard(page: Page, name: string) {
  const card = await rect(page.locator('[data-slot="card"]'));
  const button = await rect(page.getByRole("button", { name, exact: true }));
  assert.ok(button.right <= card.right && button.x >= card.x, `${name} inside the card`);
}

for (const [what, viewport, scale] of [
  ["200 % zoom", { width: 512, height: 384 }, 2],
  ["640 × 480", { width: 640, height: 480 }, 1],
] as const) {
  test.describe(`layout at ${what}`, () => {
    test.use({ viewport, deviceScaleFactor: scale });

    test("reflows into one column, keeps Clear and Stop in the card, scrolls a question", async ({
      page,
      shotDir,
    }) => {
      const shot = (name: string) =>
        page.screenshot({
          path: join(shotDir, `narrow-${viewport.width}-${name}.png`),
          fullPage: true,
        });
      await openPage(page, "/", [...DRIVES, CROWDED]);
      await noSidewaysScroll(page, "idle");
      await page.getByLabel("USB Device").selectOption("/dev/sdd");
      await page.evaluate((p) => (window.__shell.nextPath = p), IMAGE);
      await page.getByRole("button", { name: "Browse..." }).click();
      await page.getByLabel("Published SHA-256").waitFor();
      await noSidewaysScroll(page, "format warning");
      await insideCard(page, "Clear");
      // One column: the image field under the drive's.
      const select = await rect(page.getByLabel("USB Device"));
      const browse = await rect(page.getByRole("button", { name: "ISO File" }));
      assert.ok(browse.y > select.bottom, "the fields are under each other");
      await shot("warning");

      await page.getByLabel("Reformat before flashing").check();
      await page.getByRole("button", { name: "Flash" }).click();
      // The question is taller than the window: it scrolls, and its answers can be reached.
      const backdrop = page.locator('[data-slot="dialog-backdrop"]');
      await backdrop.waitFor();
      const [scrollH, clientH] = await backdrop.evaluate((el) => [
        el.scrollHeight,
        el.clientHeight,
      ]);
      assert.ok(scrollH > clientH, `the question (${scrollH} px) is taller than the window`);
      const panel = await rect(page.getByRole("alertdialog"));
      assert.ok(panel.y >= 0, "the question's top is never cut off");
      await noSidewaysScroll(page, "question");
      await page.screenshot({ path: join(shotDir, `narrow-${viewport.width}-question-top.png`) });
      // Tab reaches the answer at its foot, which scrolls into view.
      await page.keyboard.press("Tab");
      const go = page.getByRole("button", { name: "Erase and flash" });
      assert.equal(await go.evaluate((el) => el === document.activeElement), true);
      const g = await rect(go);
      assert.ok(g.bottom <= viewport.height && g.y >= 0, "the answer scrolled into view");
      await page.screenshot({ path: join(shotDir, `narrow-${viewport.width}-question-foot.png`) });
      await confirmErase(page);
      await emit(page, "burn:progress", 42);
      await settled(page);
      await noSidewaysScroll(page, "burning");
      await insideCard(page, "Stop");
      await shot("burning");
    });

    test("a save's row wraps inside the card, and a long saved path wraps", async ({
      page,
      shotDir,
    }) => {
      await openPage(page);
      await page.getByLabel("USB Device").selectOption("/dev/sdb");
      await insideCard(page, "Save as image…");
      await insideCard(page, "Restore drive");
      const path = `/home/user/Documents/${"a-rather-long-folder-name/".repeat(4)}stick.img.zst`;
      await page.evaluate((p) => (window.__shell.savePath = p), path);
      await page.getByRole("button", { name: "Save as image…" }).click();
      await emit(page, "save:progress", 100);
      await page.evaluate((p) => window.__shell.save!.resolve({ path: p, bytes: 5e8 }), path);
      await page.getByText("✓ Image saved").waitFor();
      await settled(page);
      await noSidewaysScroll(page, "saved");
      await page.screenshot({
        path: join(shotDir, `narrow-${viewport.width}-saved.png`),
        fullPage: true,
      });
    });

    test("the About screen fits", async ({ page, shotDir }) => {
      await openPage(page, "/about");
      await noSidewaysScroll(page, "About");
      await page.screenshot({
        path: join(shotDir, `narrow-${viewport.width}-about.png`),
        fullPage: true,
      });
    });
  });
}
