// How a screen arrives: the document's title names it, and after a move from another screen
// the focus goes to its heading (the link that was pressed is gone with the old screen) and a
// polite region, kept by the root layout across screens, says which screen it is.
import { createContext, useContext, useEffect, type RefObject } from "react";

export interface ScreenArrival {
  /** Says `words` in the layout's polite region. */
  announce(words: string): void;
  /** The title of the screen shown last in this document, "" before any: the first screen is
   *  not announced and the focus stays where the document put it, nor is a screen announced
   *  again when its effect runs twice (React's strict mode). */
  lastShown: RefObject<string>;
}

export const ScreenArrivalContext = createContext<ScreenArrival | null>(null);

/** Sets the document's title to `title` while the screen is shown; after a move from another
 *  screen, focuses `heading` and announces the title. */
export function useScreenArrival(title: string, heading: RefObject<HTMLElement | null>) {
  const arrival = useContext(ScreenArrivalContext);
  useEffect(() => {
    document.title = title;
    if (arrival === null) return;
    const last = arrival.lastShown.current;
    if (last !== "" && last !== title) {
      heading.current?.focus();
      arrival.announce(title);
    }
    arrival.lastShown.current = title;
  }, [arrival, title, heading]);
}
