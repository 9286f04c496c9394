import { render, screen } from "@testing-library/react";
import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import { createAppRouter } from "@/router";

/** Renders the whole page at `path` with an in-memory history; resolves once the screen's
 *  heading is on screen. */
export async function renderApp(path = "/") {
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const result = render(<RouterProvider router={router} />);
  await screen.findByRole("heading", { level: 1 });
  return { ...result, router };
}
