import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./button";
import { Wordmark } from "./wordmark";

describe("Button", () => {
  it.each([
    [undefined, ["bg-primary", "text-primary-foreground"]],
    ["outline", ["border", "border-input", "bg-transparent"]],
    ["secondary", ["bg-secondary", "text-secondary-foreground"]],
    ["ghost", ["bg-transparent"]],
    ["destructive", ["bg-destructive", "text-destructive-foreground"]],
    ["link", ["text-primary", "underline", "underline-offset-4"]],
  ] as const)("variant %s", (variant, classes) => {
    render(<Button variant={variant}>Go</Button>);
    const button = screen.getByRole("button", { name: "Go" });
    expect(button).toHaveClass(
      "inline-flex",
      "rounded-sm",
      "text-sm",
      "font-medium",
      "disabled:opacity-50",
      "disabled:pointer-events-none",
      ...classes,
    );
    expect(button).toHaveAttribute("data-slot", "button");
    expect(button).toHaveAttribute("data-variant", variant ?? "default");
  });

  it.each([
    [undefined, ["h-9", "px-4", "py-2", "text-sm"], []],
    ["sm", ["h-8", "px-3", "text-xs"], ["text-sm", "px-4"]],
    ["lg", ["h-10", "px-6"], ["h-9"]],
    ["icon", ["size-9"], ["h-9", "px-4"]],
  ] as const)("size %s", (size, present, absent) => {
    render(<Button size={size}>Go</Button>);
    const button = screen.getByRole("button");
    expect(button).toHaveClass(...present);
    for (const c of absent) expect(button).not.toHaveClass(c);
  });

  it("lets the caller's class win a conflict and keeps the rest", () => {
    render(
      <Button variant="destructive" size="sm" className="h-12 bg-secondary w-40">
        Go
      </Button>,
    );
    const button = screen.getByRole("button");
    expect(button).toHaveClass(
      "h-12",
      "bg-secondary",
      "w-40",
      "px-3",
      "text-destructive-foreground",
    );
    expect(button).not.toHaveClass("h-8");
    expect(button).not.toHaveClass("bg-destructive");
  });

  it("passes its props through and ignores clicks while disabled", async () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button onClick={onClick} aria-describedby="hint" disabled>
        Go
      </Button>,
    );
    const button = screen.getByRole("button");
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("aria-describedby", "hint");
    expect(button).toHaveAttribute("type", "button");
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();

    rerender(<Button onClick={onClick}>Go</Button>);
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("with asChild styles its child element instead of rendering a button", () => {
    render(
      <Button asChild variant="outline" size="sm" className="absolute h-12">
        <a href="/about" className="italic">
          About
        </a>
      </Button>,
    );
    expect(screen.queryByRole("button")).toBeNull();
    const link = screen.getByRole("link", { name: "About" });
    expect(link).toHaveAttribute("href", "/about");
    expect(link).not.toHaveAttribute("type");
    expect(link).toHaveAttribute("data-slot", "button");
    expect(link).toHaveAttribute("data-variant", "outline");
    expect(link).toHaveClass("inline-flex", "border-input", "px-3", "text-xs", "absolute");
    expect(link).toHaveClass("h-12", "italic");
    expect(link).not.toHaveClass("h-8");
  });
});

describe("Wordmark", () => {
  it("sets the name in the display face with its last two letters in the primary colour", () => {
    const { container } = render(<Wordmark />);
    const mark = container.querySelector('[data-slot="wordmark"]')!;
    expect(mark).toHaveTextContent(/^Vantelio$/);
    expect(mark).toHaveClass("font-wordmark", "text-display", "tracking-tight");
    expect(screen.getByText("io")).toHaveClass("text-primary");
  });
});
