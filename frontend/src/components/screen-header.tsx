import { useRef } from "react";
import { Link } from "@tanstack/react-router";
import { Button } from "@/components/button";
import { Wordmark } from "@/components/wordmark";
import { useScreenArrival } from "@/lib/screen-arrival";

interface ScreenHeaderProps {
  /** The document's title while the screen is shown, and what is said when it comes. */
  title: string;
  subtitle: string;
  /** The link to the other screen in the top corner where lines end (the right, the left in a
   *  right-to-left language); `mark` is drawn before its words and not read aloud ("←"), and
   *  turned to point the other way in a right-to-left language, where back is to the right. */
  link: { to: "/" | "/about"; label: string; mark?: string };
}

/** The top of each screen: the link to the other screen in the corner (the screen's `main`
 *  is its positioning box), the wordmark as the heading and a subtitle under it. The heading
 *  takes the focus when the screen is reached from the other one. */
export function ScreenHeader({ title, subtitle, link }: ScreenHeaderProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  useScreenArrival(title, heading);
  return (
    <>
      <Button asChild variant="outline" size="sm" className="absolute top-6 end-6">
        <Link to={link.to}>
          {link.mark !== undefined && (
            <span aria-hidden="true" className="rtl:-scale-x-100">
              {link.mark}
            </span>
          )}
          {link.label}
        </Link>
      </Button>
      <div className="flex flex-col items-center gap-2 text-center">
        <h1 ref={heading} tabIndex={-1} className="focus-ring">
          <Wordmark />
        </h1>
        <p className="text-sm text-muted-foreground">{subtitle}</p>
      </div>
    </>
  );
}
