// The helper's failures in the page's language. The helper prints each failure as an English
// sentence with a stable code and its values beside it (helper/README.md, Output); the back end
// relays the sentence and, as a second value, `{ code, fields, raw }`. Each code has a sentence
// here, filled with the values and with sizes and offsets written as the page's language writes
// numbers; under English it reads exactly as the helper's sentence.
import { _, fill, ngettext, pageLanguage } from "@/lib/i18n";

/** A failure's code, its values by name and the helper's line as it printed it. */
export interface HelperFailure {
  /** "" for a helper line without a code (an older helper). */
  code: string;
  fields: Record<string, string>;
  raw: string;
}

/** The second value of a failure event, or null when it is not of that form. */
export function helperFailure(value: unknown): HelperFailure | null {
  if (typeof value !== "object" || value === null) return null;
  const { code, fields, raw } = value as Record<string, unknown>;
  if (typeof code !== "string" || typeof raw !== "string") return null;
  if (typeof fields !== "object" || fields === null || Array.isArray(fields)) return null;
  const strings: Record<string, string> = {};
  for (const [name, v] of Object.entries(fields)) {
    if (typeof v === "string") strings[name] = v;
  }
  return { code, fields: strings, raw };
}

function isEnglish(lang: string): boolean {
  return lang === "en" || lang.startsWith("en-");
}

/** A byte count or offset as the helper's decimal digits give it; null for anything else. */
function count(text: string | undefined): bigint | null {
  return text !== undefined && /^[0-9]+$/.test(text) ? BigInt(text) : null;
}

const kUnits: [bigint, string][] = [
  [1_000_000_000_000n, "TB"],
  [1_000_000_000n, "GB"],
  [1_000_000n, "MB"],
  [1_000n, "kB"],
];

/** "4.2 GB": the size in the largest of kB, MB, GB and TB it reaches, in whole tenths rounded
 *  half up (as the helper rounds), the number written in the page's language. */
export function sizeText(bytes: bigint, lang = pageLanguage()): string {
  for (const [unit, name] of kUnits) {
    if (bytes >= unit) {
      const tenth = unit / 10n;
      const tenths = bytes / tenth + (bytes % tenth >= tenth / 2n ? 1n : 0n);
      const number = isEnglish(lang)
        ? `${tenths / 10n}.${tenths % 10n}`
        : new Intl.NumberFormat(lang, {
            minimumFractionDigits: 1,
            maximumFractionDigits: 1,
          }).format(Number(tenths) / 10);
      return fill(_("{number} {unit}"), { number, unit: name });
    }
  }
  return fill(ngettext("{n} byte", "{n} bytes", Number(bytes)), { n: numberText(bytes, lang) });
}

/** An offset or byte count in full: "1 234 567 890" in English, as the helper groups digits;
 *  the language's own grouping elsewhere. */
export function groupedText(n: bigint, lang = pageLanguage()): string {
  if (isEnglish(lang)) return n.toString().replace(/\B(?=(\d{3})+(?!\d))/g, " ");
  return new Intl.NumberFormat(lang).format(n);
}

/** A number the helper writes without grouping ("at byte 1234567"): so in English. */
function numberText(n: bigint, lang: string): string {
  if (isEnglish(lang)) return n.toString();
  return new Intl.NumberFormat(lang).format(n);
}

type Fields = Record<string, string>;

/** What the drive holds now, after the failure's own words. */
const held: Record<string, () => string> = {
  "nothing-written": () => _("nothing was written"),
  "no-usable-data": () => _("the drive was changed and holds no usable data"),
  unverified: () => _("the image was written to the drive but not verified"),
  "not-the-image": () => _("the drive does not hold the image"),
  "nothing-saved": () => _("the drive was not changed, and nothing was saved"),
};

/** When a job was stopped, by the helper's word for what it was doing. */
const stopWhen: Record<string, (target: string) => string> = {
  start: () => _("before anything was changed"),
  "start-save": () => _("before anything was read"),
  "before-write": (target) => fill(_("before writing {target}"), { target }),
  write: (target) => fill(_("while writing {target}"), { target }),
  flush: (target) => fill(_("while flushing {target}"), { target }),
  verify: (target) => fill(_("while verifying {target}"), { target }),
  format: (target) => fill(_("while formatting {target}"), { target }),
  copy: (target) => fill(_("while copying files to {target}"), { target }),
  split: (target) => fill(_("while splitting {target}"), { target }),
  read: (target) => fill(_("while reading {target}"), { target }),
  rename: (target) => fill(_("while renaming {target} (it may have been saved)"), { target }),
  plan: (target) =>
    target === ""
      ? _("while planning the image's files")
      : fill(_("while planning the image's files for {target}"), { target }),
};

/** How a program uses a partition, by the helper's word. */
const partitionUse: Record<string, () => string> = {
  cwd: () => _("whose working folder is there"),
  root: () => _("whose root folder is there"),
  mapped: () => _("which has a file there mapped in memory"),
  open: () => _("which has a file there open"),
};

/** A stop's "when": from its words, or the helper's own when it gave no word. */
function whenText(f: Fields): string | null {
  if (f.during === undefined) return f.when ?? null;
  const when = stopWhen[f.during];
  return when ? when(f.target ?? "") : null;
}

/** A size field written as a size; when two sizes read the same, with the bytes in full. */
function sizes(
  f: Fields,
  lang: string,
  names: [string, string],
): { first: string; second: string } | null {
  const a = count(f[names[0]]);
  const b = count(f[names[1]]);
  if (a === null || b === null) return null;
  let first = sizeText(a, lang);
  let second = sizeText(b, lang);
  if (first === second) {
    first = fill(_("{size}, {bytes} bytes"), { size: first, bytes: groupedText(a, lang) });
    second = fill(_("{size}, {bytes} bytes"), { size: second, bytes: groupedText(b, lang) });
  }
  return { first, second };
}

/** A code's sentence: the fields it needs (sizes and offsets among them by how they are
 *  written), and the sentence made of them; null when a field is missing or malformed. */
interface Sentence {
  needs: string[];
  text: (f: Fields, lang: string) => string | null;
}

/** The helper's own English words, its "detail": a failure it gives no code of its own. */
const helperWords: Sentence = { needs: ["detail"], text: (f) => f.detail };

/** The codes whose sentence is the helper's own words, untranslated. */
export const untranslatedCodes = new Set([
  "bad-arguments",
  "not-root",
  "drive-refused",
  "image-refused",
  "write-failed",
  "verify-failed",
  "format-failed",
  "stopped",
  "internal-error",
  "eject-failed",
]);

/** A sentence made of the fields as they are. */
function plain(needs: string[], template: () => string): Sentence {
  return { needs, text: (f) => fill(template(), f) };
}

/** A sentence whose fields named in `grouped` are offsets written in full, and in `bare` ones
 *  the helper writes without grouping; the others as they are. */
function numbers(
  needs: string[],
  grouped: string[],
  bare: string[],
  template: () => string,
): Sentence {
  return {
    needs,
    text: (f, lang) => {
      const values: Fields = { ...f };
      for (const name of [...grouped, ...bare]) {
        const n = count(f[name]);
        if (n === null) return null;
        values[name] = grouped.includes(name) ? groupedText(n, lang) : numberText(n, lang);
      }
      return fill(template(), values);
    },
  };
}

/** The sentences, by code. Each reads under English exactly as the helper's. */
export const sentences: Record<string, Sentence> = {
  // Failures without a code of their own, and why an eject failed: the helper's words.
  "bad-arguments": helperWords,
  "not-root": helperWords,
  "drive-refused": helperWords,
  "image-refused": helperWords,
  "write-failed": helperWords,
  "verify-failed": helperWords,
  "format-failed": helperWords,
  stopped: helperWords,
  "internal-error": helperWords,
  "wrong-command-line": plain([], () => _("vantelio-helper was started with a wrong command line")),
  "relative-path": plain(["path"], () => _("vantelio-helper needs an absolute path, not {path}")),
  "root-to-write": plain(["drive"], () =>
    _("cannot write {drive}: vantelio-helper must run as root (start it through pkexec)"),
  ),
  "root-to-read": plain(["drive"], () =>
    _("cannot read {drive}: vantelio-helper must run as root (start it through pkexec)"),
  ),
  // The drive refused.
  // The several drives' summary (the page writes its own from each drive's outcome); the detail
  // is each failed drive's sentence, in the helper's words.
  "some-drives-failed": plain(["written", "total", "detail"], () =>
    _("{written} of {total} drives written and verified{detail}"),
  ),
  "drive-given-twice": plain(["drive"], () => _("refusing {drive}: it was given twice")),
  "drive-given-twice-as": plain(["drive", "as"], () =>
    _("refusing {drive}: it is {as}, given twice"),
  ),
  "drive-refused-why": plain(["drive", "detail"], () => _("refusing {drive}: {detail}")),
  "not-device-path": plain(["drive"], () =>
    _("refusing {drive}: not a device path of the form /dev/NAME"),
  ),
  "no-such-device": plain(["drive", "name"], () =>
    _("refusing {drive}: the kernel has no block device named {name}"),
  ),
  "no-device-node": plain(["drive", "detail"], () =>
    _("refusing {drive}: no device node: {detail}"),
  ),
  "not-block-device": plain(["drive"], () => _("refusing {drive}: not a block device node")),
  "node-mismatch": plain(["drive", "node", "name", "kernel"], () =>
    _("refusing {drive}: the node is {node} but the kernel's {name} is {kernel}"),
  ),
  "not-whole-disk": plain(["drive"], () =>
    _("refusing {drive}: it is a partition, not a whole disk"),
  ),
  "not-usb": plain(["drive"], () => _("refusing {drive}: it is not attached over USB")),
  "drive-read-only": plain(["drive"], () => _("refusing {drive}: it is read-only")),
  "drive-no-medium": plain(["drive"], () => _("refusing {drive}: it has no medium (size 0)")),
  "drive-partitions-unread": plain(["drive", "detail"], () =>
    _("refusing {drive}: cannot list its partitions: {detail}"),
  ),
  "drive-in-use": plain(["drive"], () =>
    _("refusing {drive}: it is in use (mounted or held by another program)"),
  ),
  "partition-in-use": plain(["drive", "member"], () =>
    _("refusing {drive}: {member} is in use (mounted or held by another program)"),
  ),
  "drive-not-writable": plain(["drive", "detail"], () =>
    _("refusing {drive}: it cannot be opened for writing: {detail}"),
  ),
  "drive-cannot-open": plain(["drive", "detail"], () =>
    _("refusing {drive}: cannot open it: {detail}"),
  ),
  "drive-changed": plain(["drive"], () =>
    _("refusing {drive}: the device node changed while it was being checked"),
  ),
  "drive-size-changed": plain(["drive"], () =>
    _("refusing {drive}: its size changed while it was being checked"),
  ),
  "drive-block-size": plain(["drive"], () =>
    _("refusing {drive}: cannot read its logical block size"),
  ),
  "drive-no-block-size": plain(["drive"], () =>
    _("refusing {drive}: the kernel does not say its logical block size"),
  ),
  "drive-block-size-changed": plain(["drive"], () =>
    _("refusing {drive}: its logical block size changed while it was being checked"),
  ),
  "drive-blocks-too-large": numbers(["drive", "block_bytes"], [], ["block_bytes"], () =>
    _("refusing {drive}: its logical blocks of {block_bytes} bytes are larger than 64 KiB"),
  ),
  "drive-changed-meanwhile": plain(["drive"], () =>
    _("refusing {drive}: it changed while the image was prepared for it"),
  ),
  "drive-held": plain(["drive", "member", "holder"], () =>
    _("refusing {drive}: {member} is held by {holder} (an open encrypted, LVM or RAID volume)"),
  ),
  "drive-loop-backed": plain(["drive", "loop", "member"], () =>
    _("refusing {drive}: {loop} is backed by {member} (a loop device in use)"),
  ),
  "cannot-read-file": plain(["drive", "file"], () => _("refusing {drive}: cannot read {file}")),
  "mounted-system": plain(["drive", "member", "mount"], () =>
    _(
      "refusing {drive}: {member} is mounted on {mount}: it holds the running system or a user's files",
    ),
  ),
  "holds-image-mounted": plain(["drive", "member", "mount"], () =>
    _("refusing {drive}: {member} holds the image being burnt (mounted on {mount})"),
  ),
  "holds-image": plain(["drive", "member"], () =>
    _("refusing {drive}: {member} holds the image being burnt"),
  ),
  "swap-in-use": plain(["drive", "member"], () =>
    _("refusing {drive}: {member} is in use as swap: it holds the running system"),
  ),
  "cannot-unmount": plain(["drive", "member", "mount", "detail"], () =>
    _("refusing {drive}: cannot unmount {member} from {mount}: {detail}"),
  ),
  "mounted-elsewhere": plain(["drive", "member", "mount", "program"], () =>
    _(
      "refusing {drive}: {member} is also mounted on {mount} in another mount namespace (that of {program}), which unmounting it here leaves",
    ),
  ),
  "partition-used-by": {
    needs: ["drive", "member", "mount", "program", "use"],
    text: (f) => {
      const how = partitionUse[f.use];
      if (!how) return null;
      const values = { ...f, how: how() };
      return f.mount === ""
        ? fill(_("refusing {drive}: {member} is in use by {program}, {how}"), values)
        : fill(
            _("refusing {drive}: {member} (mounted on {mount}) is in use by {program}, {how}"),
            values,
          );
    },
  },
  "mounted-writable": {
    needs: ["drive", "member", "mount", "program"],
    text: (f) =>
      f.program === ""
        ? fill(
            _(
              "refusing {drive}: {member} is mounted read-write on {mount}: unmount it, or mount it read-only, to save the drive",
            ),
            f,
          )
        : fill(
            _(
              "refusing {drive}: {member} is mounted read-write on {mount} in another mount namespace (that of {program}): unmount it, or mount it read-only, to save the drive",
            ),
            f,
          ),
  },
  "image-too-large": {
    needs: ["image", "image_bytes", "drive", "drive_bytes"],
    text: (f, lang) => {
      const s = sizes(f, lang, ["image_bytes", "drive_bytes"]);
      if (!s) return null;
      return fill(
        _(
          "the image {image} ({image_size}) is larger than the drive {drive} ({drive_size}): nothing was written",
        ),
        { ...f, image_size: s.first, drive_size: s.second },
      );
    },
  },
  "image-too-large-decoded": {
    needs: ["image", "image_bytes", "drive", "drive_bytes"],
    text: (f, lang) => {
      const s = sizes(f, lang, ["image_bytes", "drive_bytes"]);
      if (!s) return null;
      return fill(
        _(
          "the image {image} ({image_size} once decoded) is larger than the drive {drive} ({drive_size}): nothing was written",
        ),
        { ...f, image_size: s.first, drive_size: s.second },
      );
    },
  },
  "image-too-large-counted": {
    needs: ["image", "drive", "drive_bytes"],
    text: (f, lang) => {
      const bytes = count(f.drive_bytes);
      if (bytes === null) return null;
      return fill(
        _(
          "the image {image} (more than the drive's {drive_size} once decoded) is larger than the drive {drive} ({drive_size}): nothing was written",
        ),
        { ...f, drive_size: sizeText(bytes, lang) },
      );
    },
  },
  "too-small-for-fat32": {
    needs: ["drive", "drive_bytes"],
    text: (f, lang) => {
      const bytes = count(f.drive_bytes);
      if (bytes === null) return null;
      return fill(_("refusing {drive}: it is too small for a FAT32 partition ({drive_size})"), {
        ...f,
        drive_size: sizeText(bytes, lang),
      });
    },
  },
  "fat-too-small": {
    needs: ["drive", "part_bytes", "files_bytes"],
    text: (f, lang) => {
      const part = count(f.part_bytes);
      const files = count(f.files_bytes);
      if (part === null || files === null) return null;
      return fill(
        _(
          "refusing {drive}: its FAT32 partition ({part_size}) is too small for the image's files ({files_size})",
        ),
        { ...f, part_size: sizeText(part, lang), files_size: sizeText(files, lang) },
      );
    },
  },
  // The image refused.
  "image-unusable": plain(["image", "detail"], () => _("cannot use image {image}: {detail}")),
  // The write, the flush and the verification.
  "image-read-failed": plain(["image", "detail"], () =>
    _("reading image {image} failed: {detail}"),
  ),
  "image-read-failed-at": numbers(["image", "offset", "detail"], [], ["offset"], () =>
    _("reading image {image} failed at byte {offset}: {detail}"),
  ),
  "drive-read-back-failed": numbers(["drive", "offset", "detail"], [], ["offset"], () =>
    _("reading back {drive} failed at byte {offset}: {detail}"),
  ),
  "drive-read-failed": numbers(["drive", "offset", "detail"], [], ["offset"], () =>
    _("reading {drive} failed at byte {offset}: {detail}"),
  ),
  "drive-write-failed": numbers(["drive", "offset", "detail"], [], ["offset"], () =>
    _("writing {drive} failed at byte {offset}: {detail}"),
  ),
  "flush-failed": plain(["drive", "detail"], () => _("flushing {drive} failed: {detail}")),
  "verify-mismatch": numbers(["offset", "drive", "image"], ["offset"], [], () =>
    _("verification failed at byte {offset}: {drive} does not hold the image {image}"),
  ),
  "verify-mismatch-range": numbers(["from", "to", "drive", "image"], ["from", "to"], [], () =>
    _("verification failed between bytes {from} and {to}: {drive} does not hold the image {image}"),
  ),
  "verify-mismatch-written": numbers(["offset", "drive", "what"], ["offset"], [], () =>
    _("verification failed at byte {offset}: {drive} does not hold {what} as written"),
  ),
  "verify-mismatch-file": numbers(["offset", "file", "drive"], ["offset"], [], () =>
    _("verification failed at byte {offset} of {file}: {drive} does not hold the image's files"),
  ),
  "verify-mismatch-zeros": numbers(["offset", "drive", "file"], ["offset"], [], () =>
    _(
      "verification failed at byte {offset}: {drive} does not hold the zeros after {file} as written",
    ),
  ),
  // Formatting.
  "cannot-format": plain(["drive", "detail"], () => _("cannot format {drive}: {detail}")),
  "wipe-failed": numbers(["drive", "offset", "detail"], [], ["offset"], () =>
    _("wiping {drive} failed at byte {offset}: {detail}"),
  ),
  "table-write-failed": plain(["drive", "detail"], () =>
    _("writing the partition table of {drive} failed: {detail}"),
  ),
  "format-table-failed": plain(["drive", "detail"], () =>
    _("cannot format {drive}: writing the partition table failed: {detail}"),
  ),
  "drive-changed-formatting": plain(["drive"], () =>
    _("cannot format {drive}: the drive changed while it was formatted"),
  ),
  "drive-too-small-for-partition": plain(["drive"], () =>
    _("cannot format {drive}: the drive is too small for a partition"),
  ),
  // Saving.
  "cannot-save": plain(["output", "detail"], () => _("cannot save to {output}: {detail}")),
  "cannot-write-output": plain(["output", "detail"], () => _("cannot write {output}: {detail}")),
  "output-full": plain(["output", "detail"], () =>
    _("cannot write {output}: its file system is full ({detail})"),
  ),
  "saved-without-sum": plain(["output", "detail"], () =>
    _(
      "the image is saved as {output}, but its sum could not be: {detail}; the drive was not changed",
    ),
  ),
  "save-mismatch-range": numbers(["from", "to", "output", "drive"], ["from", "to"], [], () =>
    _(
      "verification failed between bytes {from} and {to}: {output} does not hold the bytes of {drive}; the drive was not changed, and nothing was saved",
    ),
  ),
  // Stops.
  "stopped-on-request": {
    needs: [],
    text: (f) => {
      const when = whenText(f);
      return when === null ? null : fill(_("stopped on request {when}"), { when });
    },
  },
  "stopped-by-signal": {
    needs: ["signal"],
    text: (f) => {
      const when = whenText(f);
      return when === null ? null : fill(_("stopped by {signal} {when}"), { ...f, when });
    },
  },
  // Why an eject failed.
  "eject-failed": helperWords,
};

/** The sentence to show for a helper failure: the code's own in the page's language, followed
 *  by what the drive holds when the line says it; `english` (the helper's sentence) for a line
 *  without a code, an unknown code, or values the code's sentence cannot take. */
export function failureText(
  english: string,
  failure: HelperFailure | null | undefined,
  lang = pageLanguage(),
): string {
  if (!failure) return english;
  const sentence = Object.hasOwn(sentences, failure.code) ? sentences[failure.code] : undefined;
  if (!sentence || !sentence.needs.every((name) => Object.hasOwn(failure.fields, name))) {
    return english;
  }
  let text = sentence.text(failure.fields, lang);
  if (text === null) return english;
  const { within } = failure.fields;
  if (within === "format") text = fill(_("cannot format: {failure}"), { failure: text });
  else if (within !== undefined) return english;
  const { holds } = failure.fields;
  if (holds === undefined) return text;
  const rest = Object.hasOwn(held, holds) ? held[holds] : undefined;
  return rest ? fill(_("{failure}; {holds}"), { failure: text, holds: rest() }) : english;
}
