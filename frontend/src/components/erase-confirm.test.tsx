import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { DriveRecord } from "@/bridge";
import { drive, installFakeShell, partition, type FakeShell } from "@/test/fake-shell";
import { renderApp } from "@/test/render-app";

const user = userEvent.setup();
let shell: FakeShell;

const EFI_GUID = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
const LINUX_GUID = "0fc63daf-8483-4772-8e79-3d69d8477de4";
const BASIC_DATA_GUID = "ebd0a0a2-b9e5-4433-9987-68b6b72699c7";

const dialog = () => screen.queryByRole("alertdialog");
const flashButton = () => screen.getByRole("button", { name: /^(Flash|Burning\.\.\.)$/ });
const deviceSelect = () => screen.getByLabelText<HTMLSelectElement>("USB Device");

/** The page with `drives` listed, `chosen` picked, an image chosen and the reformat box ticked
 *  where the drive is not FAT32: Flash is ready. */
async function readyToFlash(drives: DriveRecord[], chosen: DriveRecord) {
  shell = installFakeShell(drives);
  await renderApp("/");
  await waitFor(() => expect(deviceSelect().options).toHaveLength(drives.length + 1));
  await user.selectOptions(deviceSelect(), chosen.devicePath);
  if (chosen.format !== "vfat") {
    await user.click(screen.getByLabelText("Reformat before flashing"));
  }
  shell.OpenFileDialog.mockResolvedValueOnce("/home/u/debian.iso");
  await user.click(screen.getByRole("button", { name: "ISO File Browse..." }));
  expect(flashButton()).toBeEnabled();
}

describe("The question before Flash erases a drive", () => {
  const stick = drive({
    partitions: [partition({ name: "sdb1", label: "STICK", format: "vfat", size: "15.4 GB" })],
  });

  it.each([
    {
      what: "an empty drive",
      drive: drive({ format: "", partitions: [] }),
      asks: null,
    },
    {
      what: "one FAT32 partition",
      drive: stick,
      asks: {
        title: "Erase SanDisk Ultra (15.4 GB)?",
        contents: "It holds 'STICK' (vfat, 15.4 GB).",
        warnings: [],
      },
    },
    {
      what: "two partitions, one mounted and used",
      drive: drive({
        format: "ext4\nvfat",
        partitions: [
          partition({
            name: "sdb1",
            label: "BACKUP",
            format: "ext4",
            size: "14.8 GB",
            used: "9.1 GB",
            mountpoint: "/media/u/BACKUP",
            partType: "0x83",
          }),
          partition({
            name: "sdb2",
            label: "EFI",
            format: "vfat",
            size: "0.5 GB",
            partType: "0xef",
          }),
        ],
      }),
      asks: {
        title: "Erase SanDisk Ultra (15.4 GB)?",
        contents: "It holds 'BACKUP' (ext4, 9.1 GB used) and 'EFI' (vfat, 0.5 GB).",
        warnings: ["'BACKUP' is mounted now, at /media/u/BACKUP."],
      },
    },
    {
      what: "a 2 TB disk",
      drive: drive({
        manufacturer: "Western Digital",
        product: "My Passport",
        capacity: "2000.4 GB",
        sizeBytes: 2_000_398_934_016,
        format: "ntfs",
        partitions: [
          partition({
            label: "Backups",
            format: "ntfs",
            size: "2000.4 GB",
            partType: BASIC_DATA_GUID,
          }),
        ],
      }),
      asks: {
        title: "Erase Western Digital My Passport (2000.4 GB)?",
        contents: "It holds 'Backups' (ntfs, 2000.4 GB).",
        warnings: ["Unusually large for a USB stick — is it a backup disk?"],
      },
    },
    {
      what: "a drive holding a Linux root",
      drive: drive({
        product: "Extreme",
        capacity: "64.1 GB",
        sizeBytes: 64_087_916_544,
        format: "vfat\next4",
        partitions: [
          partition({ name: "sdb1", format: "vfat", size: "0.5 GB", partType: EFI_GUID }),
          partition({
            name: "sdb2",
            format: "ext4",
            size: "63.6 GB",
            used: "6.2 GB",
            mountpoint: "/media/u/root",
            partType: LINUX_GUID,
            osRelease: "Debian GNU/Linux 12 (bookworm)",
          }),
        ],
      }),
      asks: {
        title: "Erase SanDisk Extreme (64.1 GB)?",
        contents: "It holds sdb1 (vfat, 0.5 GB) and sdb2 (ext4, 6.2 GB used).",
        warnings: [
          "sdb1 is an EFI system partition: the drive may start an installed system.",
          "sdb2 is mounted now, at /media/u/root.",
          "sdb2 holds a Linux system: Debian GNU/Linux 12 (bookworm).",
        ],
      },
    },
  ])("on $what", async ({ drive: chosen, asks }) => {
    await readyToFlash([chosen], chosen);
    await user.click(flashButton());

    if (asks === null) {
      expect(dialog()).toBeNull();
      expect(shell.BurnISO).toHaveBeenCalledWith(
        "/home/u/debian.iso",
        chosen.devicePath,
        true,
        true,
      );
      return;
    }
    const question = dialog()!;
    expect(question).toHaveAttribute("aria-modal", "true");
    expect(question).toHaveAccessibleName(asks.title);
    expect(question).toHaveAccessibleDescription(
      [asks.contents, ...asks.warnings].join(" ").trim(),
    );
    expect(within(question).getByText(chosen.devicePath)).toBeInTheDocument();
    const warnings = question.querySelector('[data-slot="warnings"]');
    expect([...(warnings?.children ?? [])].map((li) => li.textContent)).toEqual(asks.warnings);
    expect(within(question).getByRole("button", { name: "Cancel" })).toHaveFocus();
    expect(shell.BurnISO).not.toHaveBeenCalled();

    await user.click(within(question).getByRole("button", { name: "Erase and flash" }));
    expect(dialog()).toBeNull();
    expect(shell.BurnISO).toHaveBeenCalledWith(
      "/home/u/debian.iso",
      chosen.devicePath,
      chosen.format !== "vfat",
      true, // eject when done: on by default
    );
  });

  it("is answered with the keyboard alone: Escape and Cancel write nothing, focus goes back to Flash", async () => {
    await readyToFlash([stick], stick);
    flashButton().focus();
    await user.keyboard("{Enter}");
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(dialog()).toBeNull();
    expect(flashButton()).toHaveFocus();

    await user.keyboard(" ");
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(dialog()).toBeNull();
    expect(flashButton()).toHaveFocus();
    expect(shell.BurnISO).not.toHaveBeenCalled();

    await user.keyboard("{Enter}");
    await user.tab();
    expect(screen.getByRole("button", { name: "Erase and flash" })).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(shell.BurnISO).toHaveBeenCalledTimes(1);
  });

  it("keeps Tab and the focus within the dialog while it asks", async () => {
    await readyToFlash([stick], stick);
    await user.click(flashButton());
    const cancel = screen.getByRole("button", { name: "Cancel" });
    const erase = screen.getByRole("button", { name: "Erase and flash" });

    for (const [keys, focused] of [
      ["{Tab}", erase],
      ["{Tab}", cancel],
      ["{Tab}", erase],
      ["{Shift>}{Tab}{/Shift}", cancel],
      ["{Shift>}{Tab}{/Shift}", erase],
    ] as const) {
      await user.keyboard(keys);
      expect(focused).toHaveFocus();
    }
    // A click beside the dialog answers nothing and keeps the focus; focus sent elsewhere
    // comes back.
    await user.click(dialog()!.parentElement!);
    expect(dialog()).toBeInTheDocument();
    expect(erase).toHaveFocus();
    act(() => screen.getByRole("button", { name: "Clear" }).focus());
    expect(cancel).toHaveFocus();

    await user.click(cancel);
    expect(flashButton()).toHaveFocus();
    expect(shell.BurnISO).not.toHaveBeenCalled();
  });
});
