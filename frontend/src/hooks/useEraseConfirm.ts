import { useCallback, useState } from "react";
import type { DriveRecord } from "@/bridge";
import { eraseNotice, type EraseNotice } from "@/lib/drive-text";

/** Asks before a job erases a drive. `confirm(drive, devicePath, go)` runs `go` at once when
 *  the drive is known to hold nothing, and otherwise opens the question: `dialog` is then the
 *  EraseConfirm's notice and answers (null while nothing is asked), and `go` runs on its yes. */
export function useEraseConfirm() {
  const [pending, setPending] = useState<{ notice: EraseNotice; go(): void } | null>(null);

  const confirm = useCallback(
    (drive: DriveRecord | undefined, devicePath: string, go: () => void) => {
      const notice = eraseNotice(drive, devicePath);
      if (notice === null) go();
      else setPending({ notice, go });
    },
    [],
  );

  const dialog = pending && {
    notice: pending.notice,
    onConfirm: () => {
      setPending(null);
      pending.go();
    },
    onCancel: () => setPending(null),
  };
  return { confirm, dialog };
}
