import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { DriveOutcome, DriveProgress } from "@/bridge";
import { deferred, drive, installFakeShell, partition, type FakeShell } from "@/test/fake-shell";
import { fixtureLines } from "@/test/helper-error-lines";
import { renderApp } from "@/test/render-app";

const user = userEvent.setup();
let shell: FakeShell;

const ultra = drive({ blockDevice: "sdb" });
const kingston = drive({
  blockDevice: "sdc",
  manufacturer: "Kingston",
  product: "DataTraveler",
  capacity: "8.0 GB",
  partitions: [partition({ name: "sdc1", label: "NOTES", mountpoint: "/media/u/NOTES" })],
});
const blank = drive({ blockDevice: "sdd", product: "Blank", format: "", partitions: [] });

beforeEach(() => {
  shell = installFakeShell([ultra, kingston, blank]);
});

const deviceSelect = () => screen.getByLabelText<HTMLSelectElement>("USB Device");
const alsoGroup = () => screen.getByRole("group", { name: "Also write to" });
const alsoBox = (name: string) => within(alsoGroup()).getByRole("checkbox", { name });
const rows = () =>
  within(screen.getByRole("list", { name: "Drives in this job" })).getAllByRole("listitem");

async function openScreen() {
  await renderApp("/");
  await waitFor(() => expect(deviceSelect().options).toHaveLength(4));
}

async function chooseImage() {
  shell.OpenFileDialog.mockResolvedValueOnce("/home/user/images/debian.iso");
  await user.click(document.querySelector<HTMLButtonElement>('[data-slot="image-picker"] button')!);
}

const snapshot = (overrides: Partial<DriveProgress>[]): DriveProgress[] =>
  [ultra, kingston].map((d, i) => ({
    devicePath: d.devicePath,
    progress: 0,
    phase: "write",
    bytesPerSecond: 0,
    secondsLeft: -1,
    outcome: "running" as const,
    error: "",
    ...overrides[i],
  }));

/** Ultra in the drop-down, Kingston ticked, Flash, and the one question's yes; the pending
 *  call. */
async function startTwo() {
  await openScreen();
  await user.selectOptions(deviceSelect(), ultra.devicePath);
  await user.click(alsoBox("DataTraveler (Kingston) — 8.0 GB"));
  await chooseImage();
  const burn = deferred<DriveOutcome[]>();
  shell.BurnISOToDrives.mockReturnValueOnce(burn.promise);
  await user.click(screen.getByRole("button", { name: "Flash" }));
  const dialog = screen.getByRole("alertdialog");
  await user.click(within(dialog).getByRole("button", { name: "Erase and flash" }));
  return burn;
}

const ended = (devicePath: string, o: Partial<DriveOutcome> = {}): DriveOutcome => ({
  devicePath,
  outcome: "complete",
  error: "",
  ejected: null,
  ejectReason: "",
  ...o,
});

describe("IndexPage: several drives", () => {
  it("offers the other drives, none ticked; a drive chosen above or gone leaves the boxes", async () => {
    await openScreen();
    const names = () =>
      within(alsoGroup())
        .getAllByRole("checkbox")
        .map((box) => [box.closest("label")!.textContent, (box as HTMLInputElement).checked]);
    expect(names()).toEqual([
      ["Ultra (SanDisk) — 15.4 GB", false],
      ["DataTraveler (Kingston) — 8.0 GB", false],
      ["Blank (SanDisk) — 15.4 GB", false],
    ]);

    await user.selectOptions(deviceSelect(), ultra.devicePath);
    await user.click(alsoBox("DataTraveler (Kingston) — 8.0 GB"));
    await user.click(alsoBox("Blank (SanDisk) — 15.4 GB"));
    // The drive line shows every chosen drive.
    const details = [...document.querySelectorAll('[data-slot="drive-details"]')].map(
      (d) => d.firstElementChild!.textContent,
    );
    expect(details).toEqual([
      "SanDisk Ultra · 15.4 GB · /dev/sdb",
      "Kingston DataTraveler · 8.0 GB · /dev/sdc",
      "SanDisk Blank · 15.4 GB · /dev/sdd",
    ]);

    // Chosen in the drop-down, a ticked drive moves there: no drive twice.
    await user.selectOptions(deviceSelect(), kingston.devicePath);
    expect(names()).toEqual([
      ["Ultra (SanDisk) — 15.4 GB", false],
      ["Blank (SanDisk) — 15.4 GB", true],
    ]);

    // Unplugged and back: no longer ticked.
    shell.ListUSB.mockResolvedValue([ultra, kingston]);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(deviceSelect().options).toHaveLength(3));
    shell.ListUSB.mockResolvedValue([ultra, kingston, blank]);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(deviceSelect().options).toHaveLength(4));
    expect(alsoBox("Blank (SanDisk) — 15.4 GB")).not.toBeChecked();

    // One drive listed: nothing to add.
    shell.ListUSB.mockResolvedValue([ultra]);
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(deviceSelect().options).toHaveLength(2));
    expect(screen.queryByRole("group", { name: "Also write to" })).toBeNull();
  });

  it("writes both in one job after one question naming each, a row per drive", async () => {
    await openScreen();
    await user.selectOptions(deviceSelect(), ultra.devicePath);
    await user.click(alsoBox("DataTraveler (Kingston) — 8.0 GB"));
    await chooseImage();
    const burn = deferred<DriveOutcome[]>();
    shell.BurnISOToDrives.mockReturnValueOnce(burn.promise);
    await user.click(screen.getByRole("button", { name: "Flash" }));

    const dialog = screen.getByRole("alertdialog", { name: "Erase 2 drives?" });
    const parts = [...dialog.querySelectorAll('[data-slot="erase-drive"]')].map((p) =>
      [...p.querySelectorAll("p")].map((line) => line.textContent),
    );
    expect(parts).toEqual([
      ["SanDisk Ultra (15.4 GB) /dev/sdb", "It holds sdb1 (vfat, 15.4 GB)."],
      [
        "Kingston DataTraveler (8.0 GB) /dev/sdc",
        "It holds 'NOTES' (vfat, 15.4 GB).",
        "'NOTES' is mounted now, at /media/u/NOTES.",
      ],
    ]);
    expect(dialog).toHaveAccessibleDescription(/SanDisk Ultra.*Kingston DataTraveler.*mounted now/);
    await user.click(within(dialog).getByRole("button", { name: "Erase and flash" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(shell.BurnISOToDrives).toHaveBeenCalledWith(
      "/home/user/images/debian.iso",
      ["/dev/sdb", "/dev/sdc"],
      false,
      true,
    );
    expect(shell.BurnISO).not.toHaveBeenCalled();

    act(() => shell.emit("burn:progress", 20)); // the job's own: no drive's
    act(() =>
      shell.emit(
        "burn:drives",
        snapshot([{ progress: 40, bytesPerSecond: 31_200_000, secondsLeft: 30 }, { progress: 5 }]),
      ),
    );
    expect(rows().map((row) => row.getAttribute("aria-label"))).toEqual([
      "SanDisk Ultra (/dev/sdb)",
      "Kingston DataTraveler (/dev/sdc)",
    ]);
    const bar = screen.getByRole("progressbar", {
      name: "Write progress of SanDisk Ultra (/dev/sdb)",
    });
    expect(bar).toHaveAttribute("aria-valuenow", "40");
    expect(
      within(rows()[0]).getByText("Writing... 31.2 MB/s, about 30 s left"),
    ).toBeInTheDocument();
    expect(
      screen.getByRole("progressbar", {
        name: "Write progress of Kingston DataTraveler (/dev/sdc)",
      }),
    ).toHaveAttribute("aria-valuenow", "5");

    await act(async () =>
      burn.resolve([ended("/dev/sdb", { ejected: true }), ended("/dev/sdc", { ejected: true })]),
    );
    expect(within(rows()[0]).getByText("Complete")).toBeInTheDocument();
    expect(within(rows()[1]).getByText("Complete")).toBeInTheDocument();
    expect(screen.getAllByText("The drive was ejected: it can be unplugged.")).toHaveLength(2);
    expect(screen.getByText("✓ Burn complete").closest('[role="status"]')).not.toBeNull();
  });

  it("says which failed, flashes the failed ones again, and restores each", async () => {
    const burn = await startTwo();
    const why = "writing /dev/sdc failed at 1.0 GB: Input/output error; it holds no usable data";
    act(() =>
      shell.emit("burn:drives", snapshot([{ progress: 60 }, { outcome: "failed", error: why }])),
    );
    expect(within(rows()[1]).getByText(`Failed: ${why}`)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Restore Kingston DataTraveler" })).toBeNull(); // not while writing

    await act(async () =>
      burn.resolve([ended("/dev/sdb"), ended("/dev/sdc", { outcome: "failed", error: why })]),
    );
    expect(screen.queryByText("✓ Burn complete")).toBeNull();
    expect(
      screen.getByText(`1 of 2 written; Kingston DataTraveler failed: ${why}`),
    ).toBeInTheDocument();
    // The alert is the whole job's: a drive's failure is told in its row.
    expect(document.querySelector('[data-slot="error-alert"]')!.textContent).toBe("");

    await user.click(screen.getByRole("button", { name: "Flash the failed drive again" }));
    expect(deviceSelect().value).toBe("/dev/sdc");
    expect(
      within(alsoGroup())
        .getAllByRole("checkbox")
        .filter((b) => (b as HTMLInputElement).checked),
    ).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Restore Kingston DataTraveler" }));
    const dialog = screen.getByRole("alertdialog", {
      name: "Restore Kingston DataTraveler (8.0 GB)?",
    });
    await user.click(within(dialog).getByRole("button", { name: "Erase and restore" }));
    expect(shell.FormatUSB).toHaveBeenCalledWith("/dev/sdc", true);
  });

  it("reads a drive's coded failure as the helper's sentence, its line under Details", async () => {
    const { sentence, failure } = fixtureLines.find(
      (l) => l.failure.code === "drive-write-failed",
    )!;
    const burn = await startTwo();
    act(() =>
      shell.emit("burn:drives", snapshot([{ outcome: "failed", error: sentence, failure }, {}])),
    );
    expect(within(rows()[0]).getByText(`Failed: ${sentence}`)).toBeInTheDocument();
    await act(async () =>
      burn.resolve([
        ended("/dev/sdb", { outcome: "failed", error: sentence, failure }),
        ended("/dev/sdc"),
      ]),
    );
    const [row, other] = rows();
    expect(within(row).getByText(`Failed: ${sentence}`)).toBeInTheDocument();
    expect(row.querySelector('[data-slot="error-details"] pre')?.textContent).toBe(failure.raw);
    expect(other.querySelector('[data-slot="error-details"]')).toBeNull();
    expect(
      screen.getByText(`1 of 2 written; SanDisk Ultra failed: ${sentence}`),
    ).toBeInTheDocument();
  });

  it("stops every drive after one question", async () => {
    const burn = await startTwo();
    act(() => shell.emit("burn:drives", snapshot([{ progress: 10 }, { progress: 20 }])));
    await user.click(screen.getByRole("button", { name: "Stop" }));
    const dialog = screen.getByRole("alertdialog", { name: "Stop writing to 2 drives?" });
    await user.click(within(dialog).getByRole("button", { name: "Stop writing" }));
    expect(shell.StopBurn).toHaveBeenCalledTimes(1);
    await act(async () =>
      burn.resolve([
        ended("/dev/sdb", { outcome: "stopped" }),
        ended("/dev/sdc", { outcome: "stopped" }),
      ]),
    );
    expect(rows().map((row) => within(row).getByText("Stopped"))).toHaveLength(2);
    expect(screen.getByText("The burn was stopped.")).toBeInTheDocument();
    expect(screen.queryByText("✓ Burn complete")).toBeNull();
  });

  it("shows a refused job in the alert, with the helper's reason", async () => {
    const burn = await startTwo();
    const reason = "/dev/sdc holds the running system (/): refused, nothing was written";
    act(() => shell.emit("burn:error", reason));
    await act(async () => burn.reject("exit status 4"));
    const alert = document.querySelector<HTMLElement>('[data-slot="error-alert"]')!;
    expect(alert).toHaveTextContent("exit status 4");
    expect(alert).toHaveTextContent(reason);
    expect(screen.queryByRole("list", { name: "Drives in this job" })).toBeNull();
  });
});
