// Every text renders in its script: Latin, Greek and Cyrillic in the page's own face, Chinese and
// Arabic in the system's Noto faces the package recommends, and none as empty boxes. Chromium
// says which fonts drew a node's text (CSS.getPlatformFontsForNode); a letter no font has is
// drawn with the first face's box glyph, so that face would be among them.
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { assert, openPage, test } from "./fixtures";

/** The fonts Chromium drew the text of the element with `id` in, with their glyph counts. */
async function fontsOf(page: Page, id: string) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeId } = await cdp.send("DOM.querySelector", {
    nodeId: root.nodeId,
    selector: `#${id}`,
  });
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  await cdp.detach();
  return fonts.map((f) => ({ family: f.familyName, glyphs: f.glyphCount }));
}

/** The page's own face, which has Latin, Greek and Cyrillic. */
const pageFace = /^JetBrains Mono/;

// name | lang | dir | text | the face that draws its letters
const samples = [
  ["Greek", "el", "ltr", "Εγγραφή ειδώλου σε μονάδα USB", /^JetBrains Mono/],
  ["Cyrillic", "ru", "ltr", "Запись образа на USB-накопитель", /^JetBrains Mono/],
  ["Chinese", "zh-CN", "ltr", "将映像写入驱动器，然后校验", /^Noto Sans (Mono )?CJK SC$/],
  ["Arabic", "ar", "rtl", "كتابة صورة على محرك أقراص", /^Noto (Sans|Naskh) Arabic$/],
] as const;

test("Greek, Cyrillic, Chinese and Arabic texts are drawn with fonts that have them", async ({
  page,
  shotDir,
}) => {
  await openPage(page, "/about");
  // In the page's own text style: a paragraph of the screen, as its texts are.
  await page.evaluate(
    (rows) => {
      const main = document.querySelector("main")!;
      for (const [, lang, dir, text] of rows) {
        const p = document.createElement("p");
        Object.assign(p, { id: `sample-${lang}`, lang, dir, textContent: text });
        p.className = "text-sm";
        main.append(p);
      }
    },
    samples.map(([name, lang, dir, text]) => [name, lang, dir, text] as const),
  );
  await page.evaluate(() => document.fonts.ready);

  for (const [name, lang, , text, face] of samples) {
    const fonts = await fontsOf(page, `sample-${lang}`);
    const what = `${name}: ${JSON.stringify(fonts)}`;
    // The page's face draws the letters it has (here Latin, Greek, Cyrillic and the spaces
    // between words); each other glyph comes from the script's own face.
    const ownLetters = [...text].filter((c) =>
      /[\x20-\x7e\p{Script=Greek}\p{Script=Cyrillic}]/u.test(c),
    );
    const scriptGlyphs = fonts.filter((f) => face.test(f.family)).reduce((n, f) => n + f.glyphs, 0);
    const pageGlyphs = fonts
      .filter((f) => pageFace.test(f.family))
      .reduce((n, f) => n + f.glyphs, 0);
    const others = fonts.filter((f) => !face.test(f.family) && !pageFace.test(f.family));
    assert.deepEqual(
      others,
      [],
      `${what}: drawn with other faces (fonts-noto-core, fonts-noto-cjk?)`,
    );
    assert.ok(
      pageGlyphs <= ownLetters.length,
      `${what}: more glyphs in the page's face than it has letters`,
    );
    // An Arabic line joins some letters into one glyph, so it may count fewer than it has.
    const scriptLetters = [...text].length - ownLetters.length;
    assert.ok(
      scriptGlyphs >= scriptLetters * 0.7,
      `${what}: too few glyphs for ${scriptLetters} letters`,
    );
  }
  await page.locator("#sample-zh-CN").screenshot({ path: join(shotDir, "script-chinese.png") });
  await page.locator("#sample-ar").screenshot({ path: join(shotDir, "script-arabic.png") });
  await page.screenshot({ path: join(shotDir, "scripts.png") });
});
