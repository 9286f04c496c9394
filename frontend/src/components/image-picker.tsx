import { OpenFileDialog } from "@/bridge";
import { Button } from "@/components/button";
import { IMAGE_KINDS_TEXT, isDiskImageName } from "@/lib/image-kinds";
import { baseName, fieldLabelClass } from "@/lib/utils";

interface ImagePickerProps {
  /** The chosen image's path; "" for none. */
  path: string;
  onChange(path: string): void;
}

/** The "ISO File" field: a button that opens the desktop's file dialog and names the chosen
 *  image, its full path below, and a note when the name is not a disk image's (the file may
 *  still be flashed: the helper goes by its content). A cancelled or failed dialog keeps the
 *  current image. */
export function ImagePicker({ path, onChange }: ImagePickerProps) {
  const name = baseName(path);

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
      <span className={fieldLabelClass}>ISO File</span>
      <Button variant="field" size="field" className="w-full" onClick={() => void browse()}>
        <span className="truncate">{name !== "" ? name : "Browse..."}</span>
      </Button>
      {name !== "" && (
        <p className="truncate text-xs text-muted-foreground" title={path}>
          {path}
        </p>
      )}
      {name !== "" && !isDiskImageName(name) && (
        <p data-slot="image-kind" className="text-xs text-destructive">
          Choose a disk image ({IMAGE_KINDS_TEXT}). Other files can still be flashed: their content
          decides how.
        </p>
      )}
    </div>
  );
}
