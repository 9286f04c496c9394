import { useCallback, useEffect, useState } from "react";
import { ListUSB, type DriveRecord } from "@/bridge";

/** The USB drives the back end reports, listed when the screen mounts and on `refresh`. A
 *  failed listing is logged and keeps the list it had. */
export function useDrives() {
  const [drives, setDrives] = useState<DriveRecord[]>([]);

  const refresh = useCallback(async () => {
    try {
      const list = await ListUSB();
      setDrives(list ?? []);
    } catch (err) {
      console.error("ListUSB error:", err);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return { drives, refresh };
}
