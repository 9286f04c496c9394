import { catalogues } from "virtual:catalogues";
import { setCatalogue } from "@/lib/i18n";
import "@/styles/index.css";

declare global {
  /** The page's language and direction, which the back end chose from the desktop's and set
   *  before any script of the page ran; absent outside the window (English). */
  var vantelioLocale: { language: string; direction: "ltr" | "rtl" } | undefined;
}

// The language comes from the back end alone: the page never guesses it. Its catalogue is
// loaded before the page's modules are evaluated, since their texts are looked up as they load.
async function boot() {
  const locale = globalThis.vantelioLocale ?? { language: "en", direction: "ltr" };
  document.documentElement.lang = locale.language;
  document.documentElement.dir = locale.direction;
  const load = catalogues[locale.language];
  try {
    setCatalogue(locale.language, load ? (await load()).default : null);
  } catch (err: unknown) {
    console.error(err);
    setCatalogue(locale.language, null);
  }
  await import("@/start");
}

void boot();
