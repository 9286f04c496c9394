// The page's side of the plural check: the form its ngettext() chooses for each count, from the
// catalogue the build would make of the .po file given, through the page's own code.
// Bundled with esbuild by plurals.sh: node plural_forms.mjs LANGUAGE PO N...
import { readFileSync } from "node:fs";
import { pageCatalogue, readPo } from "@/lib/po";
import { ngettext, setCatalogue } from "@/lib/i18n";

const [lang, po, ...counts] = process.argv.slice(2);
setCatalogue(lang.replace("_", "-"), pageCatalogue(readPo(readFileSync(po, "utf8"), po)));
for (const n of counts) console.log(`${n} ${ngettext("{n} drive", "{n} drives", Number(n))}`);
