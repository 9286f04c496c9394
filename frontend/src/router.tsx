import {
  createRootRoute,
  createRoute,
  createRouter,
  type RouterHistory,
} from "@tanstack/react-router";
import { AboutPage } from "@/screens/AboutPage";
import { IndexPage } from "@/screens/IndexPage";
import { RootLayout } from "@/screens/RootLayout";

const rootRoute = createRootRoute({ component: RootLayout });

export const IndexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  component: IndexPage,
});

export const AboutRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/about",
  component: AboutPage,
});

export const routeTree = rootRoute.addChildren([IndexRoute, AboutRoute]);

/** The page's router; the document's own history unless another is given (tests). */
export function createAppRouter(history?: RouterHistory) {
  return createRouter({ routeTree, history });
}

/** The path the shell opens the window at, whose screen the built document already holds. */
export const FIRST_PATH = "/";

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
