import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DriveRecord } from "@/bridge";
import { deferred, drive, installFakeShell, partition, type FakeShell } from "@/test/fake-shell";
import { renderApp } from "@/test/render-app";

const user = userEvent.setup();
let shell: FakeShell;

const fat = drive({ blockDevice: "sdb", format: "vfat" });
const ext = drive({ blockDevice: "sdc", product: "Cruzer", format: "ext4" });
const blank = drive({ blockDevice: "sdd", product: "Blank", format: "" });

beforeEach(() => {
  shell = installFakeShell([fat, ext, blank]);
});

const deviceSelect = () => screen.getByLabelText<HTMLSelectElement>("USB Device");
const flashButton = () => screen.getByRole("button", { name: /^(Flash|Burning\.\.\.)$/ });
/** The failure's alert: there (empty) before any failure, holding the error and what it means. */
const failure = () => document.querySelector<HTMLElement>('[data-slot="error-alert"]')!;
/** The polite region that holds the text of `text`'s element. */
const regionOf = (text: string | RegExp) => screen.getByText(text).closest('[role="status"]');
const reformatBox = () => screen.queryByLabelText<HTMLInputElement>("Reformat before flashing");
const progressCaption = () => {
  const bar = screen.getByRole("progressbar");
  const [left, right] = bar.nextElementSibling!.children;
  return [left.textContent, right.textContent];
};
const successLine = () => screen.queryByText("✓ Burn complete");

/** Flash, then the yes in the question it asks before erasing the drive. */
async function flashAndErase() {
  await user.click(flashButton());
  await user.click(
    within(screen.getByRole("alertdialog")).getByRole("button", { name: "Erase and flash" }),
  );
}

async function openScreen() {
  const view = await renderApp("/");
  await waitFor(() => expect(deviceSelect().options).toHaveLength(4));
  return view;
}

/** The image field's button: "Browse..." or the chosen image's name. */
const imageButton = () =>
  document.querySelector<HTMLButtonElement>('[data-slot="image-picker"] button')!;

async function chooseImage(path: string) {
  shell.OpenFileDialog.mockResolvedValueOnce(path);
  await user.click(imageButton());
}

/** A drive and an image chosen; returns the pending BurnISO call after Flash. */
async function startBurn(device: DriveRecord, opts: { tick?: boolean } = {}) {
  await openScreen();
  await user.selectOptions(deviceSelect(), device.devicePath);
  if (opts.tick) await user.click(reformatBox()!);
  await chooseImage("/home/user/images/debian.iso");
  const burn = deferred<null>();
  shell.BurnISO.mockReturnValueOnce(burn.promise);
  await flashAndErase();
  return burn;
}

describe("IndexPage", () => {
  it("lists the drives the back end reports, with their labels", async () => {
    shell.ListUSB.mockResolvedValue([
      drive({ blockDevice: "sdb", product: "Ultra", manufacturer: "SanDisk" }),
      drive({ blockDevice: "sdc", product: "", manufacturer: "", capacity: "0.0 GB" }),
      drive({ blockDevice: "sdd", product: "", manufacturer: "Kingston", capacity: "8.0 GB" }),
      drive({ blockDevice: "sde", product: "DataTraveler", manufacturer: "" }),
    ]);
    await renderApp("/");
    await waitFor(() => expect(deviceSelect().options).toHaveLength(5));
    const options = [...deviceSelect().options].map((o) => [o.value, o.textContent]);
    expect(options).toEqual([
      ["", "Choose device..."],
      ["/dev/sdb", "Ultra (SanDisk) — 15.4 GB"],
      ["/dev/sdc", "sdc  — 0.0 GB"],
      ["/dev/sdd", "sdd (Kingston) — 8.0 GB"],
      ["/dev/sde", "DataTraveler  — 15.4 GB"],
    ]);
    expect(deviceSelect().value).toBe("");
  });

  it.each([
    {
      what: "two partitions, one mounted",
      drive: drive({
        partitions: [
          partition({ name: "sdb1", label: "EFI", size: "0.5 GB" }),
          partition({
            name: "sdb2",
            label: "BACKUP",
            format: "ext4",
            size: "14.8 GB",
            used: "9.1 GB",
            mountpoint: "/media/user/a folder with a rather long name/BACKUP",
          }),
        ],
      }),
      lines: [
        "SanDisk Ultra · 15.4 GB · /dev/sdb",
        "sdb1 · 'EFI' · vfat · 0.5 GB",
        "sdb2 · 'BACKUP' · ext4 · 14.8 GB · 9.1 GB used · mounted at /media/user/a folder with a rather long name/BACKUP",
      ],
    },
    {
      what: "empty, of no known maker",
      drive: drive({ manufacturer: "", vendor: "090c", format: "", partitions: [] }),
      lines: [
        "Ultra · USB vendor 090c · 15.4 GB · /dev/sdb",
        "Empty: no partition, no file system.",
      ],
    },
    {
      what: "whose contents could not be read",
      drive: drive({ contentsKnown: false, partitions: [] }),
      lines: ["SanDisk Ultra · 15.4 GB · /dev/sdb", "What it holds could not be read."],
    },
  ])("shows the chosen drive whole under the fields: $what", async ({ drive: d, lines }) => {
    shell.ListUSB.mockResolvedValue([d]);
    await renderApp("/");
    await waitFor(() => expect(deviceSelect().options).toHaveLength(2));
    const details = () => document.querySelector('[data-slot="drive-details"]');
    expect(details()).toBeNull();
    await user.selectOptions(deviceSelect(), d.devicePath);

    const shown = [...details()!.querySelectorAll("p, li")].map((e) => e.textContent);
    expect(shown).toEqual(lines);
    // Nothing is cut, and a screen reader hears it with the drop-down; its option is unchanged.
    expect(details()!.querySelector(".truncate")).toBeNull();
    expect(deviceSelect()).toHaveAccessibleDescription(lines.join(" "));
    expect(deviceSelect().selectedOptions[0].textContent).toMatch(/ — 15\.4 GB$/);
  });

  it("says so when the chosen drive is no longer listed", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    shell.ListUSB.mockResolvedValue([ext]);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(deviceSelect().options).toHaveLength(2));
    expect(deviceSelect()).toHaveAccessibleDescription("/dev/sdb · no longer listed");
  });

  it("offers no drive when the back end reports none", async () => {
    shell.ListUSB.mockResolvedValue(null);
    await renderApp("/");
    await waitFor(() => expect(shell.ListUSB).toHaveBeenCalled());
    expect([...deviceSelect().options].map((o) => o.textContent)).toEqual(["Choose device..."]);
  });

  // device: which drive is chosen (none, vfat, ext4, empty format); tick: the reformat box.
  it.each([
    { device: null, tick: false, image: "/i/debian.iso", enabled: false, note: false },
    { device: fat, tick: false, image: "", enabled: false, note: false },
    { device: fat, tick: false, image: "/i/debian.iso", enabled: true, note: false },
    { device: fat, tick: false, image: "/i/DEBIAN.ISO", enabled: true, note: false },
    { device: fat, tick: false, image: "/i/raspios.img.xz", enabled: true, note: false },
    // Any file may be flashed (the helper goes by its content); a name that is not an
    // image's brings a note.
    { device: fat, tick: false, image: "/i/debian.iso.txt", enabled: true, note: true },
    { device: ext, tick: false, image: "/i/debian.iso", enabled: false, note: false },
    { device: ext, tick: true, image: "/i/debian.iso", enabled: true, note: false },
    { device: ext, tick: true, image: "/i/firmware", enabled: true, note: true },
    { device: blank, tick: false, image: "/i/debian.iso", enabled: false, note: false },
    { device: blank, tick: true, image: "/i/debian.iso", enabled: true, note: false },
  ])(
    "Flash with $device.format drive, box $tick, image $image: enabled $enabled",
    async ({ device, tick, image, enabled, note }) => {
      await openScreen();
      if (device) await user.selectOptions(deviceSelect(), device.devicePath);
      if (tick) await user.click(reformatBox()!);
      if (image) await chooseImage(image);

      expect(flashButton()).toHaveTextContent("Flash");
      if (enabled) expect(flashButton()).toBeEnabled();
      else expect(flashButton()).toBeDisabled();
      expect(flashButton()).toHaveAttribute("data-variant", enabled ? "default" : "outline");

      // The format section appears for a chosen drive that is not FAT32, and only then.
      expect(reformatBox() !== null).toBe(device !== null && device.format !== "vfat");
      expect(screen.queryByText(/^Choose a disk image/) !== null).toBe(note);
    },
  );

  it("shows the image's name on the button and its full path below", async () => {
    await openScreen();
    expect(screen.getByRole("button", { name: "ISO File Browse..." })).toBeInTheDocument();
    await chooseImage("/home/user/images/debian-12.iso");
    expect(screen.getByRole("button", { name: "ISO File debian-12.iso" })).toBeInTheDocument();
    expect(screen.getByText("/home/user/images/debian-12.iso")).toBeInTheDocument();
    await chooseImage("plain.iso");
    expect(screen.getByRole("button", { name: "ISO File plain.iso" })).toBeInTheDocument();
  });

  it.each([
    { device: ext, shown: "ext4" },
    { device: blank, shown: "unknown" },
  ])("warns about the $device.format format as '$shown'", async ({ device, shown }) => {
    await openScreen();
    await user.selectOptions(deviceSelect(), device.devicePath);
    expect(screen.getByText(`Format incompatible (${shown}) — must be FAT32.`)).toBeInTheDocument();
  });

  it("keeps the choice of a drive gone after a refresh, warning 'unknown'", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/debian.iso");
    expect(flashButton()).toBeEnabled();

    shell.ListUSB.mockResolvedValue([ext]);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(deviceSelect().options).toHaveLength(2));
    expect(screen.getByText("Format incompatible (unknown) — must be FAT32.")).toBeInTheDocument();
    expect(flashButton()).toBeDisabled();
    await user.click(reformatBox()!);
    expect(flashButton()).toBeEnabled();
    await user.click(flashButton());
    expect(screen.getByRole("alertdialog")).toHaveAccessibleName("Erase /dev/sdb?");
    expect(screen.getByRole("alertdialog")).toHaveAccessibleDescription(
      "It is no longer listed, so what it holds cannot be shown. All of it will be lost.",
    );
    await user.click(screen.getByRole("button", { name: "Erase and flash" }));
    expect(shell.BurnISO).toHaveBeenCalledWith("/i/debian.iso", "/dev/sdb", true, true);
  });

  it("unticks the box when another drive is chosen", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), ext.devicePath);
    await user.click(reformatBox()!);
    expect(reformatBox()).toBeChecked();
    await user.selectOptions(deviceSelect(), blank.devicePath);
    expect(reformatBox()).not.toBeChecked();
  });

  it("still passes reformat when the box was ticked and a refresh then hid it", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), ext.devicePath);
    await user.click(reformatBox()!);
    await chooseImage("/i/debian.iso");

    shell.ListUSB.mockResolvedValue([fat, { ...ext, format: "vfat" }]);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(reformatBox()).toBeNull());

    await flashAndErase();
    expect(shell.BurnISO).toHaveBeenCalledWith("/i/debian.iso", "/dev/sdc", true, true);
  });

  it("keeps the image when the dialog is cancelled or fails", async () => {
    await openScreen();
    await chooseImage("/i/debian.iso");
    shell.OpenFileDialog.mockResolvedValueOnce("");
    await user.click(screen.getByRole("button", { name: "ISO File debian.iso" }));
    shell.OpenFileDialog.mockRejectedValueOnce("dialog failed");
    await user.click(screen.getByRole("button", { name: "ISO File debian.iso" }));
    expect(shell.OpenFileDialog).toHaveBeenCalledTimes(3);
    expect(screen.getByText("/i/debian.iso")).toBeInTheDocument();
  });

  it("follows a successful burn: Burning..., no success line until the call returns", async () => {
    const burn = await startBurn(fat);
    expect(shell.BurnISO).toHaveBeenCalledWith(
      "/home/user/images/debian.iso",
      "/dev/sdb",
      false,
      true,
    );
    expect(flashButton()).toHaveTextContent("Burning...");
    expect(flashButton()).toBeDisabled();
    expect(progressCaption()).toEqual(["Writing...", "0%"]);

    act(() => shell.emit("burn:progress", 40));
    expect(progressCaption()).toEqual(["Writing...", "40%"]);
    expect(screen.getByRole("progressbar").firstElementChild).toHaveStyle({ width: "40%" });
    act(() => shell.emit("burn:progress", 100));
    expect(progressCaption()).toEqual(["Writing...", "100%"]);
    expect(successLine()).toBeNull();

    const listings = shell.ListUSB.mock.calls.length;
    await act(async () => burn.resolve(null));
    expect(successLine()).toBeInTheDocument();
    // What the drive holds is read again.
    expect(shell.ListUSB).toHaveBeenCalledTimes(listings + 1);
    expect(progressCaption()).toEqual(["Complete", "100%"]);
    expect(flashButton()).toHaveTextContent("Flash");
    expect(flashButton()).toBeEnabled();
    expect(failure()).toBeEmptyDOMElement();
  });

  // Failures show "Failed", the last figure and the error text on every kind of drive:
  // under the format warning while it is shown, in the card otherwise.
  it.each([
    { device: fat, tick: false, last: 40, inWarning: false },
    { device: ext, tick: true, last: 40, inWarning: true },
    { device: fat, tick: false, last: 100, inWarning: false },
    { device: ext, tick: true, last: 100, inWarning: true },
  ])(
    "reports a burn failing at $last% on a $device.format drive",
    async ({ device, tick, last, inWarning }) => {
      const burn = await startBurn(device, { tick });
      act(() => shell.emit("burn:progress", last));
      await act(async () => burn.reject("exit status 1"));

      expect(progressCaption()).toEqual(["Failed", `${last}%`]);
      const error = failure();
      expect(error).toHaveTextContent(/^exit status 1$/);
      expect(screen.getByText("exit status 1")).toHaveClass("text-xs", "text-destructive");
      const warning = screen.queryByText(/^Format incompatible/)?.closest("div[data-slot]");
      expect(warning?.contains(error) ?? false).toBe(inWarning);
      expect(successLine()).toBeNull();
      expect(flashButton()).toBeEnabled();
    },
  );

  it("clears the error when a new burn starts and shows a failure before any progress", async () => {
    const burn = await startBurn(fat);
    await act(async () => burn.reject("failed to start helper: no such file"));
    expect(failure()).toHaveTextContent("failed to start helper: no such file");
    expect(screen.queryByRole("progressbar")).toBeNull();

    const again = deferred<null>();
    shell.BurnISO.mockReturnValueOnce(again.promise);
    await flashAndErase();
    expect(failure()).toBeEmptyDOMElement();
    expect(progressCaption()).toEqual(["Writing...", "0%"]);
  });

  it("offers Stop where Clear stands while a burn runs, and Clear again after it", async () => {
    const burn = await startBurn(ext, { tick: true });
    act(() => shell.emit("burn:progress", 30));
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    expect(screen.getByRole("button", { name: "Stop" })).toHaveAttribute(
      "data-variant",
      "destructive",
    );
    await act(async () => burn.reject("exit status 1"));
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();

    // Clear empties the form and the report.
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(deviceSelect().value).toBe("");
    expect(screen.getByRole("button", { name: "ISO File Browse..." })).toBeInTheDocument();
    expect(screen.queryByText("/home/user/images/debian.iso")).toBeNull();
    expect(reformatBox()).toBeNull();
    expect(failure()).toBeEmptyDOMElement();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("empties the form on Clear while a burn it did not start goes on", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), ext.devicePath);
    act(() => shell.emit("burn:progress", 30));
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(deviceSelect().value).toBe("");
    expect(screen.queryByRole("progressbar")).toBeNull();
    act(() => shell.emit("burn:progress", 55));
    expect(progressCaption()).toEqual(["Writing...", "55%"]);
  });

  it("shows progress from a burn it did not start as Writing...", async () => {
    await openScreen();
    expect(screen.queryByRole("progressbar")).toBeNull();
    act(() => shell.emit("burn:progress", 100));
    expect(progressCaption()).toEqual(["Writing...", "100%"]);
    expect(successLine()).toBeNull();
  });

  it("lists the drives again when the back end says they changed, keeping the choice", async () => {
    const { router } = await openScreen();
    expect(shell.subscriptions("drives:changed")).toBe(1);
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/debian.iso");
    const labels = () => [...deviceSelect().options].map((o) => o.value);

    shell.ListUSB.mockResolvedValue([ext]);
    act(() => shell.emit("drives:changed"));
    await waitFor(() => expect(labels()).toEqual(["", "/dev/sdc"]));
    expect(screen.getByText("Format incompatible (unknown) — must be FAT32.")).toBeInTheDocument();

    shell.ListUSB.mockResolvedValue([fat, ext]);
    act(() => shell.emit("drives:changed"));
    await waitFor(() => expect(labels()).toEqual(["", "/dev/sdb", "/dev/sdc"]));
    expect(deviceSelect().value).toBe("/dev/sdb");
    expect(flashButton()).toBeEnabled();
    expect(shell.ListUSB).toHaveBeenCalledTimes(3);

    await user.click(screen.getByRole("link", { name: "About" }));
    await screen.findByText("USB ISO Flasher for Linux");
    expect(router.state.location.pathname).toBe("/about");
    expect(shell.subscriptions("drives:changed")).toBe(0);
  });

  it("shows the listing asked for last when replies come back out of order", async () => {
    await openScreen();
    const first = deferred<DriveRecord[] | null>();
    const second = deferred<DriveRecord[] | null>();
    shell.ListUSB.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    act(() => shell.emit("drives:changed"));
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await act(async () => second.resolve([fat]));
    await act(async () => first.resolve([ext, blank]));
    expect([...deviceSelect().options].map((o) => o.value)).toEqual(["", "/dev/sdb"]);
  });

  it("logs a failing ListUSB and keeps the options it had", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await openScreen();
    shell.ListUSB.mockRejectedValueOnce("open /sys/class/block: permission denied");
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith(
        "ListUSB error:",
        "open /sys/class/block: permission denied",
      ),
    );
    expect(deviceSelect().options).toHaveLength(4);
  });

  it("drops its subscription when left, and comes back empty", async () => {
    const { router } = await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/debian.iso");
    act(() => shell.emit("burn:progress", 20));
    expect(shell.subscriptions("burn:progress")).toBe(1);

    await user.click(screen.getByRole("link", { name: "About" }));
    await screen.findByText("USB ISO Flasher for Linux");
    expect(router.state.location.pathname).toBe("/about");
    expect(shell.subscriptions("burn:progress")).toBe(0);

    await user.click(screen.getByRole("link", { name: "Back" }));
    await screen.findByText("Flash ISO images to USB drives");
    await waitFor(() => expect(deviceSelect().options).toHaveLength(4));
    expect(deviceSelect().value).toBe("");
    expect(screen.getByRole("button", { name: "ISO File Browse..." })).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(shell.subscriptions("burn:progress")).toBe(1);
  });

  it("can be used from the keyboard, in reading order", async () => {
    await openScreen();
    const order = ["About", "Refresh", "USB Device", "Browse...", "Clear"];
    const reached: string[] = [];
    for (let i = 0; i < order.length; i++) {
      await user.tab();
      const el = document.activeElement as HTMLElement;
      reached.push(el.tagName === "SELECT" ? "USB Device" : el.textContent!);
    }
    expect(reached).toEqual(order);

    // With a drive needing the box, the box follows Clear and answers the space bar.
    await user.selectOptions(deviceSelect(), ext.devicePath);
    await user.tab();
    await user.tab();
    await user.tab();
    expect(document.activeElement).toBe(reformatBox());
    await user.keyboard(" ");
    expect(reformatBox()).toBeChecked();
  });
});

describe("IndexPage: a burn's phase, time left and failure in words", () => {
  const explanation = () => failure().querySelector<HTMLElement>('[data-slot="explanation"]');

  // reason: what the helper said on "burn:error" before the call failed with `error`.
  it.each([
    {
      reason: "the image (4.2 GB) is larger than the drive (4.0 GB): nothing was written",
      error: "exit status 4",
      shown: "the image (4.2 GB) is larger than the drive (4.0 GB): nothing was written",
    },
    {
      reason: "",
      error: "exit status 126",
      shown: "The authorisation was dismissed. Nothing was written.",
    },
    {
      reason: "",
      error: "exit status 127",
      shown: "Not authorised, or the helper is not installed at /usr/local/bin/vantelio-helper.",
    },
    {
      reason: "",
      error: "failed to start helper: pkexec: No such file or directory",
      shown: "pkexec is not installed.",
    },
    {
      reason: "",
      error: "signal: killed",
      shown: "The helper was stopped before it finished; the drive may hold a partial image.",
    },
    { reason: "", error: "exit status 1", shown: null },
    { reason: "", error: "exit status 1260", shown: null },
  ])("under '$error' explains: $shown", async ({ reason, error, shown }) => {
    const burn = await startBurn(fat);
    act(() => shell.emit("burn:progress", 10));
    if (reason !== "") act(() => shell.emit("burn:error", reason));
    await act(async () => burn.reject(error));

    // The alert holds the whole of it: the error, then the sentence saying what it means.
    const alert = failure();
    expect(alert.textContent).toBe(`${error}${shown ?? ""}`);
    if (shown === null) {
      expect(explanation()).toBeNull();
    } else {
      expect(explanation()?.textContent).toBe(shown);
      expect(screen.getByText(error).nextElementSibling).toBe(explanation());
      expect(screen.getByRole("region", { name: "Flash" })).toContainElement(explanation()!);
    }
  });

  it("forgets the helper's reason when the next burn starts, and explains in the format warning", async () => {
    const burn = await startBurn(ext, { tick: true });
    act(() => shell.emit("burn:error", "/dev/sdc holds /home: refused, nothing was written"));
    await act(async () => burn.reject("exit status 4"));
    const warning = screen.getByText(/^Format incompatible/).closest("div[data-slot]")!;
    expect(warning).toContainElement(explanation()!);
    expect(explanation()).toHaveTextContent("/dev/sdc holds /home: refused, nothing was written");

    const again = deferred<null>();
    shell.BurnISO.mockReturnValueOnce(again.promise);
    await flashAndErase();
    expect(failure()).toBeEmptyDOMElement();
    await act(async () => again.reject("exit status 126"));
    expect(explanation()).toHaveTextContent(/^The authorisation was dismissed/);
  });

  it("names the phase while burning and the outcome afterwards", async () => {
    const burn = await startBurn(ext, { tick: true });
    const steps: [string, string][] = [
      ["format", "Formatting..."],
      ["write", "Writing..."],
      ["flush", "Writing..."],
      ["verify", "Verifying..."],
      ["split", "Splitting install.wim..."],
      ["copy", "Copying files..."],
      ["something-new", "Writing..."],
      ["verify", "Verifying..."],
    ];
    for (const [phase, caption] of steps) {
      act(() => shell.emit("burn:phase", phase));
      expect(progressCaption()[0]).toBe(caption);
    }
    act(() => shell.emit("burn:phase", "eject"));
    expect(progressCaption()[0]).toBe("Ejecting...");
    act(() => shell.emit("burn:progress", 97));
    await act(async () => burn.resolve(null));
    expect(progressCaption()).toEqual(["Complete", "97%"]);
    // Clear forgets the phase.
    await user.click(screen.getByRole("button", { name: "Clear" }));
    act(() => shell.emit("burn:progress", 5));
    expect(progressCaption()).toEqual(["Writing...", "5%"]);

    // A new burn starts without a phase.
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/debian.iso");
    shell.BurnISO.mockReturnValueOnce(new Promise(() => {}));
    await flashAndErase();
    expect(progressCaption()).toEqual(["Writing...", "0%"]);
  });

  it("shows the time left once a few percent and a few seconds have passed, afresh after Clear", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const t0 = new Date("2026-01-01T10:00:00Z").getTime();
      const at = (seconds: number, percent: number) => {
        vi.setSystemTime(t0 + seconds * 1000);
        act(() => shell.emit("burn:progress", percent));
        return progressCaption()[0];
      };
      const burn = await startBurn(fat);
      act(() => shell.emit("burn:phase", "write"));
      expect(at(0, 1)).toBe("Writing..."); // where the pace is measured from
      expect(at(10, 3)).toBe("Writing..."); // many seconds, too few percent
      expect(at(20, 11)).toBe("Writing... about 3 min left"); // 10 % in 20 s: 178 s
      act(() => shell.emit("burn:phase", "verify"));
      expect(at(178, 90)).toBe("Verifying... about 20 s left");
      expect(at(195, 99)).toBe("Verifying... about 5 s left");
      expect(at(197, 100)).toBe("Verifying...");
      await act(async () => burn.resolve(null));
      expect(progressCaption()).toEqual(["Complete", "100%"]);

      // Clear: the estimate goes, and starts again from the next figure (of a burn begun
      // elsewhere).
      await user.click(screen.getByRole("button", { name: "Clear" }));
      expect(screen.queryByRole("progressbar")).toBeNull();
      expect(at(200, 50)).toBe("Writing...");
      expect(at(203, 60)).toBe("Writing..."); // many percent, too few seconds
      expect(at(206, 70)).toBe("Writing... about 10 s left"); // 20 % in 6 s, 30 % left: 9 s
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("IndexPage: Stop, Restore drive and Eject when done", () => {
  const cruzer = drive({
    blockDevice: "sdc",
    manufacturer: "SanDisk",
    product: "Cruzer",
    capacity: "8.0 GB",
    format: "ext4",
  });
  const stopReason = "stopped on request while writing /dev/sdc: the drive holds no usable data";
  const dialog = () => screen.queryByRole("alertdialog");
  const answer = (name: string) => within(dialog()!).getByRole("button", { name });
  const ejectBox = () => screen.getByLabelText<HTMLInputElement>("Eject when done");
  const restoreButton = () => screen.queryByRole("button", { name: "Restore drive" });

  beforeEach(() => {
    window.localStorage.clear();
    shell.ListUSB.mockResolvedValue([fat, cruzer, blank]);
  });

  async function stopThrough(burn: ReturnType<typeof deferred<null>>) {
    const asked = shell.StopBurn.mock.calls.length;
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await user.click(answer("Stop writing"));
    expect(shell.StopBurn).toHaveBeenCalledTimes(asked + 1);
    act(() => shell.emit("burn:error", stopReason));
    await act(async () => burn.reject("exit status 9"));
  }

  it("asks once, naming the drive, before it stops a burn; keeping on changes nothing", async () => {
    const burn = await startBurn(cruzer, { tick: true });
    act(() => shell.emit("burn:progress", 30));
    await user.click(screen.getByRole("button", { name: "Stop" }));
    expect(dialog()).toHaveAccessibleName("Stop writing to SanDisk Cruzer?");
    expect(dialog()).toHaveAccessibleDescription(
      "The drive will hold no usable data until it is flashed or restored again.",
    );
    // The safe answer has the focus: Enter keeps writing, and so does Escape.
    expect(answer("Keep writing")).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(dialog()).toBeNull();
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await user.keyboard("{Escape}");
    expect(dialog()).toBeNull();
    expect(shell.StopBurn).not.toHaveBeenCalled();

    await stopThrough(burn);
    expect(dialog()).toBeNull();
  });

  it("shows a stopped burn as Stopped with the helper's sentence, and suggests Restore", async () => {
    const burn = await startBurn(cruzer, { tick: true });
    act(() => shell.emit("burn:progress", 30));
    await stopThrough(burn);

    expect(progressCaption()).toEqual(["Stopped", "30%"]);
    expect(screen.queryByText("Failed")).toBeNull();
    expect(failure()).toBeEmptyDOMElement();
    expect(regionOf(stopReason)).toHaveTextContent(stopReason);
    expect(restoreButton()).toBeEnabled();
    expect(restoreButton()).toHaveAttribute("data-variant", "default");
    expect(screen.getByRole("button", { name: "Clear" })).toBeInTheDocument();

    // A stop before any progress still reads Stopped.
    const again = deferred<null>();
    shell.BurnISO.mockReturnValueOnce(again.promise);
    await flashAndErase();
    expect(restoreButton()).toBeDisabled();
    await stopThrough(again);
    expect(progressCaption()).toEqual(["Stopped", "0%"]);
  });

  it("closes the question when the burn ends while it is asked", async () => {
    const burn = await startBurn(fat);
    await user.click(screen.getByRole("button", { name: "Stop" }));
    expect(dialog()).not.toBeNull();
    await act(async () => burn.resolve(null));
    expect(dialog()).toBeNull();
    expect(shell.StopBurn).not.toHaveBeenCalled();
  });

  it("restores the chosen drive after asking, showing its phases, then lists the drives", async () => {
    await openScreen();
    expect(restoreButton()).toBeNull(); // no drive chosen
    await user.selectOptions(deviceSelect(), cruzer.devicePath);
    await user.click(restoreButton()!);
    expect(dialog()).toHaveAccessibleName("Restore SanDisk Cruzer (8.0 GB)?");
    expect(dialog()).toHaveAccessibleDescription(
      "It holds sdc1 (ext4, 15.4 GB). It gets one empty FAT32 partition labelled VANTELIO over the whole drive.",
    );
    await user.click(answer("Cancel"));
    expect(shell.FormatUSB).not.toHaveBeenCalled();

    const format = deferred<null>();
    shell.FormatUSB.mockReturnValueOnce(format.promise);
    await user.click(restoreButton()!);
    await user.click(answer("Erase and restore"));
    expect(shell.FormatUSB).toHaveBeenCalledWith("/dev/sdc", true);
    expect(restoreButton()).toBeDisabled();
    expect(flashButton()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear" })).toBeInTheDocument(); // no Stop
    expect(progressCaption()).toEqual(["Restoring...", "0%"]);
    const steps: [string, number, string][] = [
      ["wipe", 10, "Wiping..."],
      ["filesystem", 40, "Creating the FAT32 file system..."],
      ["table", 95, "Writing the partition table..."],
      ["eject", 99, "Ejecting..."],
    ];
    for (const [phase, percent, caption] of steps) {
      act(() => shell.emit("format:phase", phase));
      act(() => shell.emit("format:progress", percent));
      expect(progressCaption()).toEqual([caption, `${percent}%`]);
    }
    act(() => shell.emit("format:progress", 100));
    act(() => shell.emit("format:eject", false, "/dev/sdc is not attached through a USB device"));
    const listings = shell.ListUSB.mock.calls.length;
    shell.ListUSB.mockResolvedValue([fat, { ...cruzer, format: "vfat" }, blank]);
    await act(async () => format.resolve(null));

    expect(progressCaption()).toEqual(["Restored", "100%"]);
    expect(screen.getByText("✓ Drive restored: one empty FAT32 partition")).toBeInTheDocument();
    expect(regionOf(/^Done\. The drive could not be ejected/)).toHaveTextContent(
      "✓ Drive restored: one empty FAT32 partitionDone. The drive could not be ejected: /dev/sdc is not attached through a USB device",
    );
    await waitFor(() => expect(shell.ListUSB.mock.calls.length).toBe(listings + 1));
    await waitFor(() => expect(reformatBox()).toBeNull()); // now FAT32
  });

  it("reports a failed restore with the helper's reason", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    shell.FormatUSB.mockRejectedValueOnce("format failed: refusing /dev/sdb: it is in use");
    await user.click(restoreButton()!);
    await user.click(answer("Erase and restore"));
    expect(failure()).toHaveTextContent("format failed: refusing /dev/sdb: it is in use");
    expect(screen.queryByText(/Drive restored/)).toBeNull();
  });

  it("ejects when done by default, remembers the choice, and says what became of the drive", async () => {
    const burn = await startBurn(fat);
    expect(ejectBox()).toBeChecked();
    expect(shell.BurnISO).toHaveBeenLastCalledWith(
      "/home/user/images/debian.iso",
      "/dev/sdb",
      false,
      true,
    );
    act(() => shell.emit("burn:progress", 100));
    act(() => shell.emit("burn:eject", true, ""));
    await act(async () => burn.resolve(null));
    expect(successLine()).toBeInTheDocument();
    expect(regionOf("The drive was ejected: it can be unplugged.")).toHaveTextContent(
      "✓ Burn completeThe drive was ejected: it can be unplugged.",
    );

    // Unticked: passed as false, and still unticked on the next visit.
    await user.click(ejectBox());
    expect(window.localStorage.getItem("vantelio.ejectWhenDone")).toBe("false");
    await flashAndErase();
    expect(shell.BurnISO).toHaveBeenLastCalledWith(
      "/home/user/images/debian.iso",
      "/dev/sdb",
      false,
      false,
    );
    cleanup();
    await openScreen();
    expect(ejectBox()).not.toBeChecked();
  });
});

describe("IndexPage: a Windows installer", () => {
  const notice =
    "Windows installer — its files will be copied onto a new FAT32 partition; the stick starts on UEFI PCs.";
  const windows = { kind: "windows" as const, volumeLabel: "CCCOMA_X64FRE_EN-US_DV9", problem: "" };

  // "Eject when done" as a first visit finds it: ticked.
  beforeEach(() => window.localStorage.clear());

  it("shows the notice under the image and flashes onto any drive without a reformat", async () => {
    shell.InspectImage.mockResolvedValue(windows);
    await openScreen();
    await user.selectOptions(deviceSelect(), ext.devicePath);
    expect(reformatBox()).not.toBeNull();
    await chooseImage("/home/user/Win11_23H2_English_x64.iso");
    expect(await screen.findByRole("note")).toHaveTextContent(notice);
    expect(shell.InspectImage).toHaveBeenCalledWith("/home/user/Win11_23H2_English_x64.iso");
    // The drive's format does not matter: the helper makes a new FAT32 partition itself.
    expect(reformatBox()).toBeNull();
    expect(flashButton()).toBeEnabled();
    shell.BurnISO.mockResolvedValueOnce(null);
    await flashAndErase();
    expect(shell.BurnISO).toHaveBeenCalledWith(
      "/home/user/Win11_23H2_English_x64.iso",
      ext.devicePath,
      false,
      true,
    );
  });

  it("says why an image with a file too large for FAT32 cannot be written, and keeps Flash off", async () => {
    shell.InspectImage.mockResolvedValue({
      ...windows,
      problem:
        "sources/install.esd (5.1 GB) is larger than a FAT32 file can be (4 GiB) and cannot be split",
    });
    await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/win.iso");
    expect(await screen.findByText(/It cannot be written: sources\/install.esd/)).toBeVisible();
    expect(flashButton()).toBeDisabled();
  });

  it("says why an image whose UDF tree is too large is no Windows installer, and flashes it as it is", async () => {
    shell.InspectImage.mockResolvedValue({
      kind: "raw",
      volumeLabel: "",
      problem:
        "its UDF file system is larger than any Windows installer's (more than 65536 extents)",
    });
    await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/crafted.iso");
    expect(
      await screen.findByText(
        "Not a Windows installer we can write: its UDF file system is larger than any Windows " +
          "installer's (more than 65536 extents). Flash writes it byte for byte, as it is.",
      ),
    ).toBeVisible();
    expect(screen.queryByRole("note")).toBeNull();
    expect(flashButton()).toBeEnabled();
  });

  it("shows nothing for an image written byte for byte, nor for an answer about an earlier image", async () => {
    const late = deferred<typeof windows>();
    shell.InspectImage.mockReturnValueOnce(late.promise);
    await openScreen();
    await user.selectOptions(deviceSelect(), fat.devicePath);
    await chooseImage("/i/win.iso");
    await chooseImage("/i/debian.iso");
    await act(async () => late.resolve(windows));
    await waitFor(() => expect(shell.InspectImage).toHaveBeenCalledWith("/i/debian.iso"));
    expect(screen.queryByRole("note")).toBeNull();
    expect(flashButton()).toBeEnabled();
  });
});
