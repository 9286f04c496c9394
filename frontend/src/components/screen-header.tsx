import { Link } from "@tanstack/react-router";
import { Button } from "@/components/button";
import { Wordmark } from "@/components/wordmark";

interface ScreenHeaderProps {
  subtitle: string;
  /** The link in the top right corner to the other screen. */
  link: { to: "/" | "/about"; label: string };
}

/** The top of each screen: the link to the other screen in the corner (the screen's `main`
 *  is its positioning box), the wordmark as the heading and a subtitle under it. */
export function ScreenHeader({ subtitle, link }: ScreenHeaderProps) {
  return (
    <>
      <Button asChild variant="outline" size="sm" className="absolute top-6 right-6">
        <Link to={link.to}>{link.label}</Link>
      </Button>
      <div className="flex flex-col items-center gap-2 text-center">
        <h1>
          <Wordmark />
        </h1>
        <p className="text-sm text-muted-foreground">{subtitle}</p>
      </div>
    </>
  );
}
