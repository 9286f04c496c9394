import { StrictMode } from "react";
import { RouterProvider } from "@tanstack/react-router";
import type { createAppRouter } from "@/router";

/** The whole page: the screen its router matches. */
export function Page({ router }: { router: ReturnType<typeof createAppRouter> }) {
  return (
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>
  );
}
