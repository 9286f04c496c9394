import { createRoot, hydrateRoot } from "react-dom/client";
import { Page } from "@/page";
import { pageLanguage } from "@/lib/i18n";
import { createAppRouter, FIRST_PATH } from "@/router";

const container = document.getElementById("root")!;

// The built document already holds the markup of the first screen, in English. The window draws
// it first; then the page resolves its route and takes that markup over as it stands (hydration,
// which changes nothing on screen). On another path, in another language (whose window hides
// the English markup until then), or without the markup (the development server), it renders
// afresh.
function start() {
  const router = createAppRouter();
  const mount = () => {
    const prerendered = container.firstChild !== null && pageLanguage() === "en";
    if (prerendered && router.state.location.pathname === FIRST_PATH) {
      // As the build rendered it: the router then leaves out the suspense boundary it
      // otherwise puts around a page rendered here (it is told the document came rendered).
      router.ssr = { manifest: undefined };
      hydrateRoot(container, <Page router={router} />);
    } else {
      container.replaceChildren();
      if (pageLanguage() !== "en") container.dataset.rendered = "";
      createRoot(container).render(<Page router={router} />);
    }
  };
  router.load().then(mount, (err: unknown) => {
    console.error(err);
    mount();
  });
}

// Once, after the first frame; a page that is not drawn (a window not shown) starts anyway.
let started = false;
const startOnce = () => {
  if (!started) {
    started = true;
    start();
  }
};
requestAnimationFrame(() => setTimeout(startOnce, 0));
setTimeout(startOnce, 100);
