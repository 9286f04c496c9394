import { ScreenHeader } from "@/components/screen-header";
import { _ } from "@/lib/i18n";

const text = {
  title: _("About — Vantelio"),
  subtitle: _("USB ISO Flasher for Linux"),
  back: _("Back"),
  /** Drawn before "Back", not read aloud. */
  backMark: "←",
  about: _(
    "A lightweight native desktop app for flashing ISO images to USB drives. Built for Linux with speed and simplicity in mind.",
  ),
  builtWith: [
    _("C++23 back end in a GTK 3 + WebKit2GTK shell"),
    _("React 19 + TanStack Router"),
    _("shadcn/ui-style components + Tailwind CSS v4"),
  ],
};

export function AboutPage() {
  return (
    <main className="relative flex min-h-svh flex-col items-center justify-center gap-8 bg-background p-8">
      <ScreenHeader
        title={text.title}
        subtitle={text.subtitle}
        link={{ to: "/", label: text.back, mark: text.backMark }}
      />
      <p className="max-w-sm text-center text-sm leading-relaxed text-muted-foreground">
        {text.about}
      </p>
      <div className="flex flex-col items-center gap-1 text-center text-sm text-muted-foreground">
        {text.builtWith.map((line) => (
          <p key={line}>{line}</p>
        ))}
      </div>
    </main>
  );
}
