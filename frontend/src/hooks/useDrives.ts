import { useCallback, useEffect, useRef, useState } from "react";
import { ListUSB, subscribeEvent, type DriveRecord } from "@/bridge";

/** The USB drives the back end reports, listed when the screen mounts, on `refresh` and
 *  whenever the back end says the drives changed ("drives:changed"). A failed listing is
 *  logged and keeps the list it had. */
export function useDrives() {
  const [drives, setDrives] = useState<DriveRecord[]>([]);

  // Listings can overlap (a Refresh while an event's listing runs) and their replies come
  // back in any order: only the latest one asked for is shown.
  const latest = useRef(0);

  const refresh = useCallback(async () => {
    const request = ++latest.current;
    try {
      const list = await ListUSB();
      if (request === latest.current) setDrives(list ?? []);
    } catch (err) {
      console.error("ListUSB error:", err);
    }
  }, []);

  useEffect(() => {
    void refresh();
    return subscribeEvent("drives:changed", () => void refresh());
  }, [refresh]);

  return { drives, refresh };
}
