// The theme's dark and higher-contrast sets, and reduced motion: every text, control border, focus
// ring and progress bar of each screen's states measured against what it is drawn on.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import {
  assert,
  chooseDriveAndImage,
  confirmErase,
  css,
  emit,
  flashAndConfirm,
  openPage,
  settled,
  test,
} from "./fixtures";

/** Contrast failures on the page as it stands: text under 4.5:1 (3:1 when large), and control
 *  borders, focus rings and the progress bar's fill under 3:1 against the colour behind them.
 *  Colours are composited as drawn (a canvas paints each background layer), so translucent
 *  layers and modern colour syntaxes count as the user sees them. With a dialog open, only the
 *  dialog counts: the rest is inert behind it. Disabled controls are exempt. */
function contrastFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const g = canvas.getContext("2d", { willReadFrequently: true })!;
    const paint = (layers: string[]) => {
      g.fillStyle = "#fff";
      g.fillRect(0, 0, 1, 1);
      for (const c of layers) {
        g.fillStyle = "rgba(0, 0, 0, 0)"; // kept if `c` does not parse: paints nothing
        g.fillStyle = c;
        g.fillRect(0, 0, 1, 1);
      }
      return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
    };
    const luminance = (rgb: number[]) => {
      const [r, gr, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * gr + 0.0722 * b;
    };
    const ratio = (a: number[], b: number[]) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    /** The background layers behind `el`'s content, outermost first. */
    const behind = (el: Element | null) => {
      const layers: string[] = [];
      for (let e = el; e; e = e.parentElement) layers.unshift(getComputedStyle(e).backgroundColor);
      return layers;
    };
    const dialog = document.querySelector('[role="alertdialog"]');
    const scope = dialog ?? document.body;
    const shown = (el: Element) =>
      el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible";
    const disabled = (el: Element) => el.closest(":disabled, [aria-disabled='true']") !== null;
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()} "${(el.textContent ?? "").trim().slice(0, 40)}"`;
    const faults: string[] = [];
    const need = (what: string, fg: number[], bg: number[], min: number) => {
      const r = ratio(fg, bg);
      if (r < min) faults.push(`${what}: ${r.toFixed(2)}:1 (needs ${min}:1)`);
    };

    for (const el of scope.querySelectorAll("*")) {
      if (!shown(el) || disabled(el)) continue;
      const s = getComputedStyle(el);
      const bg = behind(el);
      const ownText = [...el.childNodes].some(
        (n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "",
      );
      if (ownText) {
        const size = parseFloat(s.fontSize);
        const large = size >= 24 || (size >= 18.66 && parseInt(s.fontWeight) >= 700);
        need(`text of ${name(el)}`, paint([...bg, s.color]), paint(bg), large ? 3 : 4.5);
      }
      const control = el.matches("button, select, input, textarea, a[href], [role=button]");
      if (!control) continue;
      const outside = behind(el.parentElement);
      if (parseFloat(s.borderTopWidth) > 0 && s.borderTopStyle !== "none") {
        need(`border of ${name(el)}`, paint([...outside, s.borderTopColor]), paint(outside), 3);
      }
      // Drawn outside the control (an offset ring) when it has the keyboard's focus.
      need(`focus ring of ${name(el)}`, paint([...outside, s.outlineColor]), paint(outside), 3);
    }
    for (const bar of scope.querySelectorAll('[role="progressbar"] > div')) {
      const outside = behind(bar.parentElement!.parentElement);
      const fill = getComputedStyle(bar).backgroundColor;
      need("progress bar's fill", paint([...outside, fill]), paint(outside), 3);
    }
    return faults;
  });
}

/** The states the screens are drawn in, each reached from a fresh page. */
const states: { name: string; reach(page: Page): Promise<void> }[] = [
  { name: "flash", reach: async () => {} },
  {
    name: "format-warning",
    reach: (page) => chooseDriveAndImage(page, "/dev/sdc", "/iso/debian.iso"),
  },
  {
    name: "question",
    reach: async (page) => {
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await page.getByRole("button", { name: "Flash" }).click();
      await page.getByRole("alertdialog").waitFor();
    },
  },
  {
    name: "burning",
    reach: async (page) => {
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await flashAndConfirm(page);
      await emit(page, "burn:progress", 42);
      await page.getByText("42%").waitFor();
    },
  },
  {
    name: "failed",
    reach: async (page) => {
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await page.getByRole("button", { name: "Flash" }).click();
      await confirmErase(page);
      await page.evaluate(() => window.__shell.burn!.reject("exit status 6"));
      await page.getByRole("alert").first().waitFor();
    },
  },
  {
    name: "complete",
    reach: async (page) => {
      await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
      await flashAndConfirm(page);
      await emit(page, "burn:progress", 100);
      await page.evaluate(() => window.__shell.burn!.resolve(null));
      await page.getByText("✓ Burn complete").waitFor();
    },
  },
  {
    name: "about",
    reach: async (page) => {
      await page.getByRole("link", { name: /About/ }).click();
      await page.getByRole("heading", { level: 1 }).waitFor();
    },
  },
];

const looks = [
  { name: "light", colorScheme: "light", contrast: "no-preference" },
  { name: "dark", colorScheme: "dark", contrast: "no-preference" },
  { name: "light-more", colorScheme: "light", contrast: "more" },
  { name: "dark-more", colorScheme: "dark", contrast: "more" },
] as const;

for (const look of looks) {
  test(`theme ${look.name}: every state's text, borders, focus rings and progress in contrast`, async ({
    page,
    shotDir,
  }) => {
    const faults: string[] = [];
    for (const state of states) {
      await page.emulateMedia({ colorScheme: look.colorScheme, contrast: look.contrast });
      await openPage(page);
      await state.reach(page);
      await settled(page);
      await page.screenshot({ path: join(shotDir, `theme-${look.name}-${state.name}.png`) });
      faults.push(...(await contrastFaults(page)).map((f) => `${state.name}: ${f}`));
    }
    assert.deepEqual(faults, []);
  });
}

test("the dark scheme redraws the page without a reload, and back", async ({ page }) => {
  await openPage(page);
  await page.evaluate(() => (window.__sameDocument = true));
  const body = page.locator("body");
  const light = await css(body, "background-color", "color", "color-scheme");
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await css(body, "background-color", "color", "color-scheme");
  assert.deepEqual(dark, {
    "background-color": "rgb(20, 20, 23)",
    color: "rgb(237, 237, 239)",
    "color-scheme": "dark",
  });
  await page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(await css(body, "background-color", "color", "color-scheme"), light);
  assert.equal(light["background-color"], "rgb(255, 255, 255)");
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
});

test("reduced motion turns the page's transitions off", async ({ page }) => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await openPage(page);
  await chooseDriveAndImage(page, "/dev/sdb", "/iso/debian.iso");
  await flashAndConfirm(page);
  await emit(page, "burn:progress", 42);
  const bar = page.getByRole("progressbar").locator(":scope > div");
  const flash = page.getByRole("button", { name: "Burning..." });
  assert.equal((await css(bar, "transition-duration"))["transition-duration"], "0s");
  assert.equal((await css(flash, "transition-duration"))["transition-duration"], "0s");
  // Nothing left running once the figure has moved: no transition to wait for.
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
});
