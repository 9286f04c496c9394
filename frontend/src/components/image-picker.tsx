import { OpenFileDialog } from "@/bridge";
import { Button } from "@/components/button";
import { baseName, fieldLabelClass, isDiskImageName } from "@/lib/utils";

interface ImagePickerProps {
  /** The chosen image's path; "" for none. */
  path: string;
  onChange(path: string): void;
}

/** The "ISO File" field: a button that opens the desktop's file dialog and names the chosen
 *  image, its full path below, and a warning when the name is not a disk image's. A
 *  cancelled or failed dialog keeps the current image. */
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
    <div className="flex min-w-0 flex-col gap-2">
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
        <p className="text-xs text-destructive">File must be a disk image</p>
      )}
    </div>
  );
}
