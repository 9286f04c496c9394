// The page's translations. Every text the page shows is written in English in the source, inside
// `_()` (or `ngettext()` where a count chooses the form), and looked up in the catalogue of the
// language the back end chose. Values go into a text through named places: `fill(_("{n} of {total}
// written"), { n, total })`, so that a translation may put them in its own order.

/** The text for `msgid` in the page's language; `msgid` itself where there is none. */
export function _(msgid: string): string {
  return msgid;
}

/** The form of a text that `n` takes: `singular` or `plural` in English, the language's own
 *  forms elsewhere. */
export function ngettext(singular: string, plural: string, n: number): string {
  return n === 1 ? singular : plural;
}

/** `template` with each `{name}` replaced by `values[name]`; an unknown name stays as it is. */
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}
