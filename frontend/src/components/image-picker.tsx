import { OpenFileDialog, type ImageKind } from "@/bridge";
import { Button } from "@/components/button";
import { _, fill } from "@/lib/i18n";
import { IMAGE_KINDS_TEXT, isDiskImageName } from "@/lib/image-kinds";
import { baseName, fieldLabelClass } from "@/lib/utils";

const text = {
  label: _("ISO File"),
  browse: _("Browse..."),
  /** The button's name: the caption's words, then what it shows. */
  named: (shown: string): string => fill(_("{label} {shown}"), { label: text.label, shown }),
  notAnImage: (kinds: string) =>
    fill(
      _(
        "Choose a disk image ({kinds}). Other files can still be flashed: their content decides how.",
      ),
      { kinds },
    ),
  /** Under a Windows installer: how it will be written. */
  windows: _(
    "Windows installer — its files will be copied onto a new FAT32 partition; the stick starts on UEFI PCs.",
  ),
  cannotWrite: (problem: string) => fill(_("It cannot be written: {problem}."), { problem }),
  writtenAsItIs: (problem: string) =>
    fill(
      _(
        "Not a Windows installer we can write: {problem}. Flash writes it byte for byte, as it is.",
      ),
      { problem },
    ),
};

interface ImagePickerProps {
  /** The chosen image's path; "" for none. */
  path: string;
  /** What the chosen image is, once known. */
  kind: ImageKind | null;
  onChange(path: string): void;
  /** The id of the line saying why the image cannot be written, for Flash to be described by it. */
  problemId?: string;
}

/** The "ISO File" field: a button that opens the desktop's file dialog and names the chosen
 *  image, its full path below, a note when the name is not a disk image's (the file may
 *  still be flashed: the helper goes by its content), and for a Windows installer the notice
 *  of how it is written (and why it cannot be, when a file is too large for FAT32); for an image
 *  whose UDF tree is larger than any Windows installer's, why it is not one that can be written.
 *  A cancelled or failed dialog keeps the current image. */
export function ImagePicker({ path, kind, onChange, problemId }: ImagePickerProps) {
  const name = baseName(path);
  const shown = name !== "" ? name : text.browse;

  async function browse() {
    let chosen: string;
    try {
      chosen = await OpenFileDialog();
    } catch {
      return;
    }
    if (chosen !== "") onChange(chosen);
  }

  return (
    <div data-slot="image-picker" className="flex min-w-0 flex-col gap-2">
      <span aria-hidden="true" className={fieldLabelClass}>
        {text.label}
      </span>
      {/* Named by the caption's words and what it shows: "ISO File debian.iso". */}
      <Button
        variant="field"
        size="field"
        className="w-full"
        aria-label={text.named(shown)}
        onClick={() => void browse()}
      >
        <span className="truncate">{shown}</span>
      </Button>
      {name !== "" && (
        <p className="truncate text-xs text-muted-foreground own-direction" title={path}>
          {path}
        </p>
      )}
      {name !== "" && !isDiskImageName(name) && (
        <p data-slot="image-kind" className="text-xs text-destructive">
          {text.notAnImage(IMAGE_KINDS_TEXT)}
        </p>
      )}
      {kind?.kind === "windows" && (
        <p role="note" className="text-xs text-primary">
          {text.windows}
        </p>
      )}
      {/* A region there before the problem, drawing nothing: a screen reader hears it come. */}
      <div role="status" className="contents">
        {kind?.kind === "windows" && kind.problem !== "" && (
          <p id={problemId} className="text-xs text-destructive">
            {text.cannotWrite(kind.problem)}
          </p>
        )}
        {kind?.kind === "raw" && kind.problem !== "" && (
          <p className="text-xs text-destructive">{text.writtenAsItIs(kind.problem)}</p>
        )}
      </div>
    </div>
  );
}
