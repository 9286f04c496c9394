import { describe, expect, it } from "vitest";
import { pageCatalogue, readPo } from "@/lib/po";

const PO = String.raw`# A translator's comment
msgid ""
msgstr ""
"Language: pl\n"
"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

#: frontend/src/lib/burn-text.ts
msgid "Writing..."
msgstr "Zapisywanie…"

#. TRANSLATORS: a long one
msgid ""
"A long text "
"over lines"
msgstr ""
"Długi tekst "
"w wierszach"

msgid "Say \"{name}\"\tand\\ go\n"
msgstr "Powiedz \"{name}\"\ti\\ idź\n"

msgctxt "button"
msgid "Flash"
msgstr "Zapisz"

msgid "{n} drive"
msgid_plural "{n} drives"
msgstr[0] "{n} dysk"
msgstr[1] "{n} dyski"
msgstr[2] "{n} dysków"

#, fuzzy
msgid "Stop"
msgstr "Zatrzymaj?"

msgid "Clear"
msgstr ""

#~ msgid "Gone"
#~ msgstr "Usunięty"
`;

describe("readPo", () => {
  const po = readPo(PO, "pl.po");

  it("reads the header's fields", () => {
    expect(po.header.Language).toBe("pl");
    expect(po.header["Plural-Forms"]).toMatch(/^nplurals=3; plural=\(n==1 \? 0 :/);
  });

  it("joins continued strings, undoes C escapes, keeps contexts, plurals and references", () => {
    const by = (id: string) => po.entries.find((e) => e.msgid === id);
    expect(by("Writing...")).toMatchObject({
      forms: ["Zapisywanie…"],
      references: ["frontend/src/lib/burn-text.ts"],
    });
    expect(by("A long text over lines")?.forms).toEqual(["Długi tekst w wierszach"]);
    expect(by('Say "{name}"\tand\\ go\n')?.forms).toEqual(['Powiedz "{name}"\ti\\ idź\n']);
    expect(by("Flash")).toMatchObject({ context: "button", forms: ["Zapisz"] });
    expect(by("{n} drive")).toMatchObject({
      plural: "{n} drives",
      forms: ["{n} dysk", "{n} dyski", "{n} dysków"],
    });
  });

  it("leaves out fuzzy and obsolete entries, as msgfmt does", () => {
    expect(po.entries.map((e) => e.msgid)).not.toContain("Stop");
    expect(po.entries.map((e) => e.msgid)).not.toContain("Gone");
  });

  it("names the line of what it cannot read", () => {
    expect(() => readPo('msgid "a"\nmsgstr "b"\nnonsense\n', "x.po")).toThrow(/x\.po:3/);
    expect(() => readPo('msgid "a\\q"\n', "x.po")).toThrow(/x\.po:1: unknown escape/);
  });
});

describe("pageCatalogue", () => {
  it("keeps translated texts alone, a context's under gettext's key", () => {
    const catalogue = pageCatalogue(readPo(PO, "pl.po"));
    expect(catalogue.pluralForms).toMatch(/^nplurals=3/);
    expect(catalogue.messages["button\u0004Flash"]).toEqual(["Zapisz"]);
    expect(catalogue.messages).not.toHaveProperty("Clear");
    expect(catalogue.messages).not.toHaveProperty("Flash");
  });
});
