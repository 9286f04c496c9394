import { ScreenHeader } from "@/components/screen-header";

export function AboutPage() {
  return (
    <main className="relative flex min-h-svh flex-col items-center justify-center gap-8 bg-background p-8">
      <ScreenHeader subtitle="USB ISO Flasher for Linux" link={{ to: "/", label: "← Back" }} />
      <p className="max-w-sm text-center text-sm leading-relaxed text-muted-foreground">
        A lightweight native desktop app for flashing ISO images to USB drives. Built for Linux with
        speed and simplicity in mind.
      </p>
      <div className="flex flex-col items-center gap-1 text-center text-sm text-muted-foreground">
        <p>C++23 back end in a GTK 3 + WebKit2GTK shell</p>
        <p>React 19 + TanStack Router</p>
        <p>shadcn/ui-style components + Tailwind CSS v4</p>
      </div>
    </main>
  );
}
