// The page's translations. Every text the page shows is written in English in the source, inside
// `_()` (or `ngettext()` where a count chooses the form), and looked up in the catalogue of the
// language the back end chose. Values go into a text through named places: `fill(_("{n} of {total}
// written"), { n, total })`, so that a translation may put them in its own order.
//
// The catalogue is set once, before any module that holds texts is evaluated (main.tsx): a
// component's `text` object calls `_()` as its module loads.

import { germanic, pluralRule, type PluralRule } from "@/lib/plural";

/** One language's texts, as the build makes them from its `.po` file: each msgid (after its
 *  context and "\u0004", if any) with its msgstr forms; untranslated texts are left out. */
export interface Catalogue {
  /** The header's Plural-Forms line; "" for English's rule. */
  pluralForms: string;
  messages: Record<string, string[]>;
}

let language = "en";
let messages: Record<string, string[]> = {};
let rule: PluralRule = germanic;
let numbers = new Intl.NumberFormat("en", { useGrouping: false });

/** Makes `catalogue` (null: none, English) the page's, in `lang` (a BCP 47 tag, "pt-BR"). */
export function setCatalogue(lang: string, catalogue: Catalogue | null): void {
  language = lang;
  messages = catalogue?.messages ?? {};
  rule = catalogue ? pluralRule(catalogue.pluralForms) : germanic;
  numbers = new Intl.NumberFormat(lang, { useGrouping: false });
}

/** The page's language as a BCP 47 tag: "en" until a catalogue is set. */
export function pageLanguage(): string {
  return language;
}

/** The text for `msgid` in the page's language; `msgid` itself where there is none. */
export function _(msgid: string): string {
  const forms = messages[msgid];
  return forms !== undefined && forms[0] !== "" ? forms[0] : msgid;
}

/** The form of a text that `n` takes: `singular` or `plural` in English, the language's own
 *  forms elsewhere. */
export function ngettext(singular: string, plural: string, n: number): string {
  const forms = messages[singular];
  if (forms !== undefined) {
    const form = forms[rule.index(n)];
    if (form !== undefined && form !== "") return form;
  }
  return n === 1 ? singular : plural;
}

/** `template` with each `{name}` replaced by `values[name]`; an unknown name stays as it is. */
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

/** A number as the page's language writes it ("15,4" in German), with no grouping: as many
 *  decimals as it has, up to three. */
export function formatNumber(value: number): string {
  return numbers.format(value);
}

/** A size as the back end writes it ("15.4 GB", "512 MB") in the page's language ("15,4 GB");
 *  anything else as it is. The decimals shown stay the ones given. */
export function formatSize(size: string): string {
  const match = /^(\d+)(?:\.(\d+))?(\s*\S+)$/.exec(size);
  if (match === null || language === "en") return size;
  const decimals = match[2]?.length ?? 0;
  const value = Number(`${match[1]}.${match[2] ?? "0"}`);
  const shown = new Intl.NumberFormat(language, {
    useGrouping: false,
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
  return `${shown}${match[3]}`;
}
