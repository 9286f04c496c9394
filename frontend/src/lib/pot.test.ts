// Every text the page's sources mark is in po/vantelio.pot, as the TypeScript compiler reads
// them: xgettext reads TSX as JavaScript, and markup it trips on would drop texts silently.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { readPo } from "@/lib/po";

const root = join(__dirname, "..", "..");
const src = join(root, "src");
const KEYWORDS: Record<string, number> = { _: 1, ngettext: 2 };

interface Marked {
  where: string;
  msgid?: string;
  plural?: string;
  /** Why it cannot be extracted (an argument that is not a plain string literal). */
  problem?: string;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "test" ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|d)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

function marked(file: string): Marked[] {
  const text = readFileSync(file, "utf8");
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const tree = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const out: Marked[] = [];
  const visit = (node: ts.Node) => {
    if (
      ts.isCallExpression(node) &&
      ts.isIdentifier(node.expression) &&
      Object.hasOwn(KEYWORDS, node.expression.text)
    ) {
      const line = tree.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      const where = `${relative(root, file)}:${line}`;
      const args = node.arguments.slice(0, KEYWORDS[node.expression.text]);
      const plain = args.every(ts.isStringLiteral);
      if (!plain) out.push({ where, problem: `${node.expression.text}() of a non-literal` });
      else out.push({ where, msgid: args[0].text, plural: args[1]?.text });
    }
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return out;
}

describe("the template", () => {
  const pot = readPo(readFileSync(join(root, "..", "po", "vantelio.pot"), "utf8"), "vantelio.pot");
  const files = sources(src).filter((f) => !f.endsWith(join("lib", "i18n.ts")));
  const all = files.flatMap(marked);

  it("finds the page's texts at all", () => {
    expect(all.length).toBeGreaterThan(100);
  });

  it("marks only plain string literals, which xgettext can extract", () => {
    expect(all.filter((m) => m.problem !== undefined)).toEqual([]);
  });

  it("holds every text the sources mark, its plural too", () => {
    const known = new Map(pot.entries.map((e) => [e.msgid, e]));
    const missing = all
      .filter((m) => m.msgid !== undefined)
      .filter((m) => known.get(m.msgid!) === undefined || known.get(m.msgid!)!.plural !== m.plural)
      .map((m) => `${m.where}: ${JSON.stringify(m.msgid)}`);
    expect(missing).toEqual([]);
  });

  it("names the files the texts are in, as po/POTFILES lists them", () => {
    const listed = readFileSync(join(root, "..", "po", "POTFILES"), "utf8").split("\n");
    const withTexts = [...new Set(all.map((m) => m.where.replace(/:\d+$/, "")))];
    const unlisted = withTexts.filter((f) => !listed.includes(`frontend/${f}`));
    expect(unlisted).toEqual([]);
  });
});
