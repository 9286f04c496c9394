import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { SavedImage } from "@/bridge";
import { deferred, drive, installFakeShell, partition, type FakeShell } from "@/test/fake-shell";
import { renderApp } from "@/test/render-app";

const user = userEvent.setup();
let shell: FakeShell;

const stick = drive({ blockDevice: "sdb" }); // a partition table with one FAT32 partition
const whole = drive({
  blockDevice: "sdc",
  product: "Cruzer",
  partitions: [partition({ name: "sdc", partType: "" })], // a file system over the whole drive
});
const OUTPUT = "/home/me/Documents/SanDisk-Ultra.img.zst";

beforeEach(() => {
  shell = installFakeShell([stick, whole]);
});

const deviceSelect = () => screen.getByLabelText<HTMLSelectElement>("USB Device");
const saveButton = () => screen.getByRole("button", { name: "Save as image…" });
const usedOnlyBox = () => screen.getByLabelText<HTMLInputElement>("Only up to the last partition");
const progressCaption = () => {
  const bar = screen.getByRole("progressbar");
  const [left, right] = bar.nextElementSibling!.children;
  return [left.textContent, right.textContent];
};
const failure = () => document.querySelector<HTMLElement>('[data-slot="error-alert"]')!;

async function chooseDrive(devicePath: string) {
  await renderApp("/");
  await waitFor(() => expect(deviceSelect().options).toHaveLength(3));
  await user.selectOptions(deviceSelect(), devicePath);
}

/** Save as image… on the chosen drive, the dialog answering OUTPUT; the pending SaveImage. */
async function startSave() {
  const save = deferred<SavedImage>();
  shell.SaveImage.mockReturnValueOnce(save.promise);
  shell.SaveFileDialog.mockResolvedValueOnce(OUTPUT);
  await user.click(saveButton());
  return save;
}

describe("IndexPage: Save as image", () => {
  it("saves the drive: named by drive and day, read then checked with speed and time left, then where the file is and the offer to flash it", async () => {
    await chooseDrive("/dev/sdb");
    expect(screen.queryByText("✓ Image saved")).toBeNull();
    expect(usedOnlyBox()).toBeChecked(); // a partition table: up to its last partition
    const save = await startSave();

    const today = new Date();
    const day = [today.getFullYear(), today.getMonth() + 1, today.getDate()]
      .map((n) => String(n).padStart(2, "0"))
      .join("-");
    expect(shell.SaveFileDialog).toHaveBeenCalledWith(`SanDisk-Ultra-${day}.img.zst`);
    expect(shell.SaveImage).toHaveBeenCalledWith("/dev/sdb", OUTPUT, true);
    // Nothing else can start meanwhile; Stop stands where Clear stands, with the focus.
    expect(saveButton()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Restore drive" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Stop" })).toHaveFocus();

    act(() => {
      shell.emit("save:phase", "read");
      shell.emit("save:progress", 20);
    });
    expect(progressCaption()).toEqual(["Reading the drive...", "20%"]);
    expect(screen.getByRole("progressbar")).toHaveAccessibleName("Read progress");
    act(() => shell.emit("save:rate", 31_200_000, 130));
    expect(progressCaption()).toEqual(["Reading the drive... 31.2 MB/s, about 2 min left", "20%"]);
    act(() => {
      shell.emit("save:phase", "verify");
      shell.emit("save:rate", 250_000_000, -1);
      shell.emit("save:progress", 100);
    });
    expect(progressCaption()).toEqual(["Checking the image... 250.0 MB/s", "100%"]);

    await act(async () => save.resolve({ path: OUTPUT, bytes: 1_234_567_890 }));
    expect(progressCaption()).toEqual(["Saved", "100%"]);
    const done = screen.getByText("✓ Image saved").closest('[role="status"]');
    expect(done).toHaveTextContent(`${OUTPUT} (1.2 GB), its SHA-256 beside it`);
    await user.click(screen.getByRole("button", { name: "Flash this image" }));
    expect(document.querySelector('[data-slot="image-picker"] button')!.textContent).toBe(
      "SanDisk-Ultra.img.zst",
    );
  });

  it("saves a drive without a partition table whole, and keeps the box's choice for that drive", async () => {
    await chooseDrive("/dev/sdc");
    expect(usedOnlyBox()).not.toBeChecked();
    const save = await startSave();
    act(() => shell.emit("save:progress", 100));
    await act(async () => save.resolve({ path: OUTPUT, bytes: null }));
    expect(shell.SaveImage).toHaveBeenLastCalledWith("/dev/sdc", OUTPUT, false);
    await waitFor(() =>
      expect(screen.getByText(`${OUTPUT}, its SHA-256 beside it`)).toBeInTheDocument(),
    );

    await user.click(usedOnlyBox());
    await (await startSave()).resolve({ path: OUTPUT, bytes: 1 });
    expect(shell.SaveImage).toHaveBeenLastCalledWith("/dev/sdc", OUTPUT, true);
    // Another drive gets its own first choice.
    await user.selectOptions(deviceSelect(), "/dev/sdb");
    expect(usedOnlyBox()).toBeChecked();
    await user.click(usedOnlyBox());
    await user.selectOptions(deviceSelect(), "/dev/sdc");
    expect(usedOnlyBox()).not.toBeChecked();
  });

  it("starts nothing when the dialog is cancelled or fails", async () => {
    await chooseDrive("/dev/sdb");
    shell.SaveFileDialog.mockResolvedValueOnce("");
    await user.click(saveButton());
    shell.SaveFileDialog.mockRejectedValueOnce("the window is closed");
    await user.click(saveButton());
    expect(shell.SaveFileDialog).toHaveBeenCalledTimes(2);
    expect(shell.SaveImage).not.toHaveBeenCalled();
    expect(saveButton()).toBeEnabled();
  });

  it("stops at once on Stop, saying nothing was saved, and suggests no restore", async () => {
    await chooseDrive("/dev/sdb");
    const save = await startSave();
    act(() => shell.emit("save:progress", 30));
    await user.click(screen.getByRole("button", { name: "Stop" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(shell.StopBurn).toHaveBeenCalledTimes(1);
    await act(async () => save.reject("exit status 9"));

    expect(progressCaption()).toEqual(["Stopped", "30%"]);
    expect(failure()).toBeEmptyDOMElement();
    expect(
      screen.getByText("The save was stopped: the drive was not changed, and nothing was saved."),
    ).toBeInTheDocument();
    expect(screen.queryByText(/Flash it again/)).toBeNull();
    expect(screen.getByRole("button", { name: "Restore drive" })).toHaveAttribute(
      "data-variant",
      "outline",
    );
  });

  it("shows a failed save with the helper's sentence, or what its status means", async () => {
    await chooseDrive("/dev/sdb");
    const reason =
      "cannot save to /home/me/Documents/x.img.zst: its folder is not yours to write; the drive was not changed, and nothing was saved";
    let save = await startSave();
    act(() => shell.emit("save:error", reason));
    await act(async () => save.reject("exit status 5"));
    expect(failure()).toHaveTextContent(`exit status 5${reason}`);
    expect(screen.queryByText("✓ Image saved")).toBeNull();

    save = await startSave();
    await act(async () => save.reject("exit status 126"));
    expect(failure()).toHaveTextContent(
      "exit status 126The authorisation was dismissed. Nothing was saved.",
    );
  });
});
