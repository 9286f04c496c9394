import { useMemo, useRef, useState } from "react";
import { Outlet } from "@tanstack/react-router";
import { ScreenArrivalContext } from "@/lib/screen-arrival";

/** Renders only the matched screen, and the polite region that says which screen has come. */
export function RootLayout() {
  const [said, setSaid] = useState("");
  const lastShown = useRef("");
  const arrival = useMemo(() => ({ announce: setSaid, lastShown }), []);
  return (
    <ScreenArrivalContext.Provider value={arrival}>
      <Outlet />
      <p role="status" data-slot="screen-status" className="sr-only">
        {said}
      </p>
    </ScreenArrivalContext.Provider>
  );
}
