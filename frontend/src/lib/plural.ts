// The plural rule of a catalogue, from its header's "Plural-Forms: nplurals=N; plural=EXPR;",
// evaluated as gettext evaluates it: EXPR is a C expression over the unsigned integer n with
// ?:, ||, &&, ==, !=, <, <=, >, >=, +, -, *, /, %, ! and parentheses. It is parsed here into a
// small tree; nothing of it is ever run as code.

type Node = (n: number) => number;

/** The index of the form `n` takes, and how many forms there are. */
export interface PluralRule {
  nplurals: number;
  index(n: number): number;
}

/** English's rule: one form for 1, another for everything else. */
export const germanic: PluralRule = { nplurals: 2, index: (n) => (n === 1 ? 0 : 1) };

const TOKEN = /\s*(\d+|n|\|\||&&|==|!=|<=|>=|[<>?:()!%*/+-])/y;

function tokens(expression: string): string[] {
  const out: string[] = [];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < expression.length) {
    const at = TOKEN.lastIndex;
    const match = TOKEN.exec(expression);
    if (match === null) {
      if (expression.slice(at).trim() === "") break;
      throw new Error(`plural expression: unexpected "${expression.slice(at)}"`);
    }
    out.push(match[1]);
  }
  return out;
}

const BINARY: { ops: string[]; apply: (op: string, a: number, b: number) => number }[] = [
  { ops: ["||"], apply: (_op, a, b) => (a !== 0 || b !== 0 ? 1 : 0) },
  { ops: ["&&"], apply: (_op, a, b) => (a !== 0 && b !== 0 ? 1 : 0) },
  { ops: ["==", "!="], apply: (op, a, b) => ((a === b) === (op === "==") ? 1 : 0) },
  {
    ops: ["<", "<=", ">", ">="],
    apply: (op, a, b) =>
      (op === "<" ? a < b : op === "<=" ? a <= b : op === ">" ? a > b : a >= b) ? 1 : 0,
  },
  { ops: ["+", "-"], apply: (op, a, b) => (op === "+" ? a + b : Math.max(0, a - b)) },
  {
    ops: ["*", "/", "%"],
    apply: (op, a, b) => {
      if (op === "*") return a * b;
      if (b === 0) throw new Error("plural expression: division by zero");
      return op === "/" ? Math.floor(a / b) : a % b;
    },
  },
];

/** The evaluator of `expression`; throws on anything outside the grammar. */
export function parsePlural(expression: string): Node {
  const list = tokens(expression);
  let at = 0;
  const peek = () => list[at];
  const take = (want?: string) => {
    const token = list[at];
    if (token === undefined || (want !== undefined && token !== want)) {
      throw new Error(`plural expression: expected ${want ?? "more"} in "${expression}"`);
    }
    at += 1;
    return token;
  };

  function conditional(): Node {
    const test = binary(0);
    if (peek() !== "?") return test;
    take("?");
    const yes = conditional();
    take(":");
    const no = conditional();
    return (n) => (test(n) !== 0 ? yes(n) : no(n));
  }
  function binary(level: number): Node {
    if (level === BINARY.length) return unary();
    const { ops, apply } = BINARY[level];
    let left = binary(level + 1);
    while (ops.includes(peek())) {
      const op = take();
      const a = left;
      const b = binary(level + 1);
      left = (n) => apply(op, a(n), b(n));
    }
    return left;
  }
  function unary(): Node {
    const token = take();
    if (token === "!") {
      const operand = unary();
      return (n) => (operand(n) === 0 ? 1 : 0);
    }
    if (token === "(") {
      const inner = conditional();
      take(")");
      return inner;
    }
    if (token === "n") return (n) => n;
    if (/^\d+$/.test(token)) {
      const value = Number(token);
      return () => value;
    }
    throw new Error(`plural expression: unexpected "${token}" in "${expression}"`);
  }

  const node = conditional();
  if (at !== list.length) throw new Error(`plural expression: left over in "${expression}"`);
  return node;
}

/** The rule a catalogue's Plural-Forms header names; English's when there is none. An index
 *  past the last form counts as the first, as gettext takes it. */
export function pluralRule(header: string | undefined): PluralRule {
  if (header === undefined || header.trim() === "") return germanic;
  const nplurals = /nplurals\s*=\s*(\d+)/.exec(header);
  const plural = /plural\s*=\s*([^;]+)/.exec(header);
  if (nplurals === null || plural === null) {
    throw new Error(`Plural-Forms: no nplurals or plural in "${header}"`);
  }
  const count = Number(nplurals[1]);
  const node = parsePlural(plural[1]);
  return {
    nplurals: count,
    index: (n) => {
      const i = node(Math.abs(Math.trunc(n)));
      return i < count ? i : 0;
    },
  };
}
