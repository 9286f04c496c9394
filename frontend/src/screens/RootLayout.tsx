import { Outlet } from "@tanstack/react-router";

/** Renders only the matched screen. */
export function RootLayout() {
  return <Outlet />;
}
