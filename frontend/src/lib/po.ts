// A reader of gettext's .po files, for the build (the page's catalogues) and the tests: the
// entries msgfmt would compile, each with its context, plural and forms. Fuzzy and obsolete
// entries are skipped, as msgfmt skips them. No imports: vite.config.ts loads it as it is.

export interface PoEntry {
  context?: string;
  msgid: string;
  plural?: string;
  /** msgstr, or msgstr[0], msgstr[1], ... */
  forms: string[];
  /** Where xgettext found it ("#: file" lines), for the tests. */
  references: string[];
}

export interface PoFile {
  /** The header's fields ("Plural-Forms", "Language", ...). */
  header: Record<string, string>;
  entries: PoEntry[];
}

const ESCAPES: Record<string, string> = {
  n: "\n",
  t: "\t",
  r: "\r",
  a: "\x07",
  b: "\b",
  f: "\f",
  v: "\v",
  "\\": "\\",
  '"': '"',
  "?": "?",
  "'": "'",
};

function unquote(text: string, where: string): string {
  const match = /^"(.*)"\s*$/.exec(text.trim());
  if (match === null) throw new Error(`${where}: not a quoted string: ${text}`);
  return match[1].replace(/\\(x[0-9a-fA-F]{1,2}|[0-7]{1,3}|.)/g, (_all, e: string) => {
    if (e[0] === "x") return String.fromCharCode(parseInt(e.slice(1), 16));
    if (/^[0-7]/.test(e)) return String.fromCharCode(parseInt(e, 8));
    const plain = ESCAPES[e];
    if (plain === undefined) throw new Error(`${where}: unknown escape \\${e}`);
    return plain;
  });
}

/** The entries of `text`, a .po or .pot file's content; `name` names it in errors. */
export function readPo(text: string, name = "po"): PoFile {
  const entries: PoEntry[] = [];
  let header: Record<string, string> = {};
  let current: { fields: Map<string, string>; fuzzy: boolean; references: string[] } | null = null;
  let field = "";

  function finish() {
    if (current === null) return;
    const { fields, fuzzy, references } = current;
    current = null;
    const msgid = fields.get("msgid");
    if (msgid === undefined) return;
    const forms: string[] = [];
    if (fields.has("msgstr")) forms.push(fields.get("msgstr")!);
    for (let i = 0; fields.has(`msgstr[${i}]`); i += 1) forms.push(fields.get(`msgstr[${i}]`)!);
    const context = fields.get("msgctxt");
    if (msgid === "" && context === undefined) {
      header = Object.fromEntries(
        forms[0]
          .split("\n")
          .filter((line) => line.includes(":"))
          .map((line) => [
            line.slice(0, line.indexOf(":")).trim(),
            line.slice(line.indexOf(":") + 1).trim(),
          ]),
      );
      return;
    }
    if (fuzzy) return;
    entries.push({ context, msgid, plural: fields.get("msgid_plural"), forms, references });
  }

  const lines = text.split(/\r?\n/);
  lines.forEach((raw, index) => {
    const where = `${name}:${index + 1}`;
    const line = raw.trim();
    if (line === "" || line.startsWith("#~")) {
      if (line === "") finish();
      return;
    }
    if (line.startsWith("#")) {
      if (current !== null && current.fields.has("msgid")) finish();
      current ??= { fields: new Map(), fuzzy: false, references: [] };
      if (line.startsWith("#,") && /\bfuzzy\b/.test(line)) current.fuzzy = true;
      if (line.startsWith("#:")) current.references.push(...line.slice(2).trim().split(/\s+/));
      return;
    }
    if (line.startsWith('"')) {
      if (current === null || field === "") throw new Error(`${where}: a string outside an entry`);
      current.fields.set(field, current.fields.get(field)! + unquote(line, where));
      return;
    }
    const keyword = /^(msgctxt|msgid_plural|msgid|msgstr(?:\[\d+\])?)\s+(".*)$/.exec(line);
    if (keyword === null) throw new Error(`${where}: cannot read "${line}"`);
    // A new msgctxt or msgid after a msgstr starts the next entry.
    if (
      current !== null &&
      (keyword[1] === "msgctxt" || keyword[1] === "msgid") &&
      [...current.fields.keys()].some((k) => k.startsWith("msgstr"))
    ) {
      finish();
    }
    current ??= { fields: new Map(), fuzzy: false, references: [] };
    field = keyword[1];
    current.fields.set(field, unquote(keyword[2], where));
  });
  finish();
  return { header, entries };
}

/** The page's catalogue of a .po file: each translated text's forms by its key (the context,
 *  "\u0004", then the msgid, as gettext keys them); untranslated texts are left out. */
export function pageCatalogue(po: PoFile): {
  pluralForms: string;
  messages: Record<string, string[]>;
} {
  const messages: Record<string, string[]> = {};
  for (const entry of po.entries) {
    if (entry.forms.every((form) => form === "")) continue;
    const key = entry.context !== undefined ? `${entry.context}\u0004${entry.msgid}` : entry.msgid;
    messages[key] = entry.forms;
  }
  return { pluralForms: po.header["Plural-Forms"] ?? "", messages };
}
