// Build time only: the markup of the screen the window opens on, which the build writes into
// the document so that it is on screen before the script has run (main.tsx then hydrates it).
import { renderToString } from "react-dom/server";
import { createMemoryHistory } from "@tanstack/react-router";
import { Page } from "@/page";
import { createAppRouter, FIRST_PATH } from "@/router";

export async function renderFirstScreen(): Promise<string> {
  const router = createAppRouter(createMemoryHistory({ initialEntries: [FIRST_PATH] }));
  await router.load();
  return renderToString(<Page router={router} />);
}
