import { useEffect, useState } from "react";
import { InspectImage, type ImageKind } from "@/bridge";

/** What the image at `path` is, asked of the back end whenever the path changes; null for no
 *  image, while the answer is awaited, or when the image cannot be read (the burn then says
 *  why). An answer for a path chosen before is dropped. */
export function useImageKind(path: string): ImageKind | null {
  const [answer, setAnswer] = useState<{ path: string; kind: ImageKind } | null>(null);

  useEffect(() => {
    if (path === "") return;
    let current = true;
    InspectImage(path).then(
      (kind) => {
        if (current) setAnswer({ path, kind });
      },
      () => {
        if (current) setAnswer(null);
      },
    );
    return () => {
      current = false;
    };
  }, [path]);

  return answer !== null && answer.path === path ? answer.kind : null;
}
