// What every page test shares: `test` with the built page (global-setup.ts builds and serves it;
// `baseURL` points at it), the stand-in for the shell's bridge that runs in the page before its
// scripts, and small readers of layout and computed style.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { test as base, type Locator, type Page } from "@playwright/test";
import type {
  DriveOutcome,
  DriveRecord,
  ImageKind,
  PublishedSum,
  SavedImage,
} from "../../src/bridge";
import { pageCatalogue, readPo } from "../../src/lib/po";
import { drive, installShell, partition, type ShellEventSource } from "../../src/test/shell-core";

export { assert };

/** Screenshots of the screens, kept for a look after the run. */
const shots = fileURLToPath(new URL("../../test-results/page", import.meta.url));

export const test = base.extend<{ distDir: string; shotDir: string }>({
  baseURL: async ({}, use) => use(process.env.VANTELIO_PAGE_URL),
  distDir: async ({}, use) => use(process.env.VANTELIO_PAGE_DIST ?? ""),
  shotDir: async ({}, use) => {
    mkdirSync(shots, { recursive: true });
    await use(shots);
  },
});

export const DRIVES: DriveRecord[] = [
  drive({ partitions: [partition({ label: "STICK" })] }),
  drive({
    blockDevice: "sdc",
    manufacturer: "",
    product: "",
    vendor: "090c",
    capacity: "8.0 GB",
    format: "ext4",
    sizeBytes: 8004829184,
    partitions: [
      partition({ name: "sdc1", label: "DATA", format: "ext4", size: "8.0 GB", partType: "0x83" }),
    ],
  }),
];

// Theme colours as Chromium reports them.
export const C = {
  background: "rgb(255, 255, 255)",
  foreground: "rgb(22, 22, 24)",
  primary: "rgb(0, 106, 255)",
  primaryForeground: "rgb(255, 255, 255)",
  muted: "rgb(110, 110, 119)",
  destructive: "rgb(220, 40, 40)",
  border: "rgb(228, 228, 231)",
  /** A field's edge. */
  input: "rgb(138, 138, 147)",
  transparent: "rgba(0, 0, 0, 0)",
  white: "rgb(255, 255, 255)",
};
export const REM = 16;
export const RADIUS = 0.45 * REM;

/** The stand-in shell as the page sees it, and as tests drive it through `window.__shell`. */
interface PageShell extends ShellEventSource {
  calls: unknown[][];
  drives: DriveRecord[];
  nextPath: string;
  /** What InspectImage answers for any image. */
  imageKind: ImageKind;
  burn: { resolve(value: null): void; reject(reason: unknown): void } | null;
  /** The running BurnISOToDrives call, to be answered with each drive's outcome. */
  drivesBurn: { resolve(value: DriveOutcome[]): void; reject(reason: unknown): void } | null;
  /** What FindChecksum answers for an image's path; null when absent. */
  sums: Record<string, PublishedSum>;
  /** What ChecksumImage answers for an image's path (after a progress event at 50 %); 64 zeros
   *  when absent. */
  digests: Record<string, string>;
  format: { resolve(value: null): void; reject(reason: unknown): void } | null;
  /** What SaveFileDialog answers ("" cancels). */
  savePath: string;
  save: { resolve(value: SavedImage): void; reject(reason: unknown): void } | null;
}

declare global {
  interface Window {
    __shell: PageShell;
    __sameDocument?: boolean;
  }
}

/** Runs in the page before its scripts, given shell-core's `installShell`: the shell's bindings
 *  and event API, recording calls. */
function installPageShell(install: typeof installShell, drives: DriveRecord[]) {
  const events = install({
    ListUSB: async () => {
      shell.calls.push(["ListUSB"]);
      return shell.drives;
    },
    OpenFileDialog: async () => {
      shell.calls.push(["OpenFileDialog"]);
      return shell.nextPath;
    },
    InspectImage: async (path) => {
      shell.calls.push(["InspectImage", path]);
      return shell.imageKind;
    },
    BurnISO: (...args) => {
      shell.calls.push(["BurnISO", ...args]);
      return new Promise((resolve, reject) => {
        shell.burn = { resolve, reject };
      });
    },
    BurnISOToDrives: (...args) => {
      shell.calls.push(["BurnISOToDrives", ...args]);
      return new Promise((resolve, reject) => {
        shell.drivesBurn = { resolve, reject };
      });
    },
    FindChecksum: async (imagePath) => {
      shell.calls.push(["FindChecksum", imagePath]);
      return shell.sums[imagePath] ?? null;
    },
    ChecksumImage: async (imagePath) => {
      shell.calls.push(["ChecksumImage", imagePath]);
      shell.emit("checksum:progress", 50, imagePath);
      return shell.digests[imagePath] ?? "0".repeat(64);
    },
    CancelChecksum: async () => {
      shell.calls.push(["CancelChecksum"]);
      return null;
    },
    StopBurn: async () => {
      shell.calls.push(["StopBurn"]);
      return shell.burn !== null || shell.drivesBurn !== null;
    },
    FormatUSB: (...args) => {
      shell.calls.push(["FormatUSB", ...args]);
      return new Promise((resolve, reject) => {
        shell.format = { resolve, reject };
      });
    },
    SaveFileDialog: async (suggestedName) => {
      shell.calls.push(["SaveFileDialog", suggestedName]);
      return shell.savePath;
    },
    SaveImage: (...args) => {
      shell.calls.push(["SaveImage", ...args]);
      return new Promise((resolve, reject) => {
        shell.save = { resolve, reject };
      });
    },
  });
  const shell: PageShell = {
    calls: [],
    drives,
    nextPath: "",
    imageKind: { kind: "raw", volumeLabel: "", problem: "" },
    burn: null,
    drivesBurn: null,
    sums: {},
    digests: {},
    format: null,
    savePath: "",
    save: null,
    ...events,
  };
  window.__shell = shell;
}

/** Opens `path` of the built page with the stand-in shell offering `drives`, and waits until
 *  its heading and fonts are there. `fonts` fills with the font files the page fetches,
 *  `errors` with its uncaught errors. */
export async function openPage(page: Page, path = "/", drives = DRIVES) {
  // Playwright sends an init function as its source text, called with its argument; this does
  // the same with two functions' sources and the drives.
  await page.addInitScript({
    content: `(${installPageShell})(${installShell}, ${JSON.stringify(drives)});`,
  });
  const fonts: string[] = [];
  page.on("request", (req) => {
    const name = new URL(req.url()).pathname;
    if (/\.(woff2?|ttf|otf)$/.test(name)) fonts.push(name);
  });
  const errors: Error[] = [];
  page.on("pageerror", (err) => errors.push(err));
  await page.goto(path);
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { fonts, errors };
}

export function near(actual: number, expected: number, what: string, tolerance = 0.6) {
  assert.ok(
    Math.abs(actual - expected) <= tolerance,
    `${what}: ${actual} is not ${expected} (±${tolerance})`,
  );
}

/** Computed style values of the element a locator names. */
export function css(locator: Locator, ...props: string[]): Promise<Record<string, string>> {
  return locator.evaluate((el, names) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
  }, props);
}

export async function rect(locator: Locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "element is not rendered");
  return { ...box, right: box.x + box.width, bottom: box.y + box.height };
}

export const px = (v: string) => parseFloat(v);
/** A length as Chromium prints it. */
export const len = (n: number) => `${Number(n.toFixed(4))}px`;

/** Waits until the progress bar's width transition has settled. */
export async function settled(page: Page) {
  await page.waitForFunction(() => document.getAnimations().length === 0);
}

/** Delivers an event of the shell's to the page, as the back end does. */
export async function emit(page: Page, name: string, ...data: unknown[]) {
  await page.evaluate(([n, d]) => window.__shell.emit(n, ...d), [name, data] as const);
}

/** The calls the page has made of the shell's operation `name`, each with its arguments. */
export function callsOf(page: Page, name: string) {
  return page.evaluate((n) => window.__shell.calls.filter((c) => c[0] === n), name);
}

/** The names of the shell's operations the page has called, in order. */
export function callNames(page: Page) {
  return page.evaluate(() => window.__shell.calls.map((c) => c[0]));
}

/** Checks that a link sits in the window's top right corner, as About and Back do. */
export async function inTopRightCorner(link: Locator, what: string) {
  const r = await rect(link);
  near(r.y, 24, `${what} top`);
  near(1024 - r.right, 24, `${what} right`);
  near(r.height, 32, `${what} height`);
}

/** Presses Flash and answers the question it asks before erasing the drive. */
export async function flashAndConfirm(page: Page) {
  await page.getByRole("button", { name: "Flash" }).click();
  await confirmErase(page);
}

/** A text the page shows, in the language a test opened it in (`wordsOf`); English as it is. */
export type Words = (msgid: string) => string;
const english: Words = (msgid) => msgid;

/** The texts of `po/<lang>.po`, as the page looks them up: the translation, or the English
 *  where there is none. */
export function wordsOf(lang: string): Words {
  const po = readPo(
    readFileSync(fileURLToPath(new URL(`../../../po/${lang}.po`, import.meta.url)), "utf8"),
  );
  const { messages } = pageCatalogue(po);
  return (msgid) => messages[msgid]?.[0] || msgid;
}

/** Opens the page as the window does in a language: its language and direction set before any
 *  of the page's scripts run. */
export async function openPageIn(page: Page, lang: string, dir: "ltr" | "rtl", path = "/") {
  await page.addInitScript(
    ([language, direction]) => {
      Object.defineProperty(globalThis, "vantelioLocale", {
        value: { language, direction },
        configurable: true,
      });
    },
    [lang, dir] as const,
  );
  return openPage(page, path);
}

/** Answers the question Flash asks before erasing a drive that holds something. */
export async function confirmErase(page: Page, t: Words = english) {
  const dialog = page.getByRole("alertdialog");
  await dialog.getByRole("button", { name: t("Erase and flash") }).click();
  await dialog.waitFor({ state: "detached" });
}

export async function chooseDriveAndImage(
  page: Page,
  devicePath: string,
  path: string,
  t: Words = english,
) {
  await page.getByLabel(t("USB Device")).selectOption(devicePath);
  await page.evaluate((p) => (window.__shell.nextPath = p), path);
  await page.getByRole("button", { name: t("Browse...") }).click();
}
