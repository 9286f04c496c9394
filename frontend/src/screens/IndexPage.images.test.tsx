import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { deferred, drive, installFakeShell, type FakeShell } from "@/test/fake-shell";
import { renderApp } from "@/test/render-app";

const user = userEvent.setup();
let shell: FakeShell;

const fat = drive({ blockDevice: "sdb", format: "vfat" }); // holds a partition: Flash asks first
const blank = drive({ blockDevice: "sdd", product: "Blank", format: "" }); // holds nothing

const GOOD = "5f6a2ab9cb4f52bd24d2df4d38b1b0b2d1d6b8a0c5f0a33c7c3b6c1c1d2e3f40";
const BAD = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const IMAGE = "/home/u/Downloads/raspios.img.xz";

beforeEach(() => {
  shell = installFakeShell([fat, blank]);
});

const deviceSelect = () => screen.getByLabelText<HTMLSelectElement>("USB Device");
const flashButton = () => screen.getByRole("button", { name: /^(Flash|Burning\.\.\.)$/ });
const imageButton = () =>
  document.querySelector<HTMLButtonElement>('[data-slot="image-picker"] button')!;
const checksumBlock = () => document.querySelector<HTMLElement>('[data-slot="checksum"]');
/** The check's polite region: there while the screen is, holding the verdict. */
const verdict = () => document.querySelector<HTMLElement>('[data-slot="checksum-status"]')!;
/** The check's alert (a mismatch, or a sum that could not be computed). */
const checkAlert = () => within(checksumBlock()!).getByRole("alert");
const pasteField = () => screen.queryByLabelText<HTMLInputElement>("Published SHA-256");
const question = () => screen.queryByRole("alertdialog");

/** The screen with a drive chosen: `blank` (Flash writes at once) unless said otherwise. */
async function openScreen(device = blank) {
  const view = await renderApp("/");
  await waitFor(() => expect(deviceSelect().options).toHaveLength(3));
  await user.selectOptions(deviceSelect(), device.devicePath);
  if (device.format !== "vfat") {
    await user.click(screen.getByLabelText("Reformat before flashing"));
  }
  return view;
}

async function chooseImage(path: string) {
  shell.OpenFileDialog.mockResolvedValueOnce(path);
  await user.click(imageButton());
}

/** ChecksumImage waits for the test to answer. */
function pendingDigest() {
  const digest = deferred<string>();
  shell.ChecksumImage.mockReturnValueOnce(digest.promise);
  return digest;
}

describe("IndexPage: the published SHA-256", () => {
  it("finds the sums file, follows the computation and says it matches", async () => {
    shell.FindChecksum.mockResolvedValue({ file: "SHA256SUMS", expected: GOOD });
    const digest = pendingDigest();
    await openScreen();
    await chooseImage(IMAGE);

    expect(shell.FindChecksum).toHaveBeenCalledWith(IMAGE);
    await waitFor(() => expect(shell.ChecksumImage).toHaveBeenCalledWith(IMAGE));
    expect(checksumBlock()).toHaveTextContent(
      "Computing the image's SHA-256 to compare with SHA256SUMS... 0%",
    );
    act(() => shell.emit("checksum:progress", 40, IMAGE));
    act(() => shell.emit("checksum:progress", 90, "/elsewhere/other.iso")); // another image's
    expect(checksumBlock()).toHaveTextContent(/SHA256SUMS\.\.\. 40%$/);

    await act(async () => digest.resolve(GOOD));
    expect(verdict()).toHaveTextContent("✓ Matches the published SHA-256 (SHA256SUMS)");
    expect(pasteField()).toBeNull();
    expect(shell.ChecksumImage).toHaveBeenCalledTimes(1);

    await user.click(flashButton());
    expect(question()).toBeNull();
    expect(shell.BurnISO).toHaveBeenCalledWith(IMAGE, blank.devicePath, true, true);
  });

  it("warns on a mismatch and asks on Flash, before the question about erasing", async () => {
    shell.FindChecksum.mockResolvedValue({ file: "Fedora-IoT-40-x86_64-CHECKSUM", expected: GOOD });
    shell.ChecksumImage.mockResolvedValue(BAD);
    await openScreen(fat);
    await chooseImage(IMAGE);

    const warning = await waitFor(checkAlert);
    expect(warning).toHaveTextContent(
      /^✗ Does not match the published SHA-256 \(Fedora-IoT-40-x86_64-CHECKSUM\): the file may be damaged or altered/,
    );
    expect(checksumBlock()).toHaveTextContent(`Expected${GOOD}This file${BAD}`);

    // No: nothing is written.
    await user.click(flashButton());
    const ask = screen.getByRole("alertdialog");
    expect(ask).toHaveAccessibleName("Flash an image that does not match its published SHA-256?");
    expect(ask).toHaveTextContent("raspios.img.xz");
    expect(ask).toHaveTextContent(
      `Fedora-IoT-40-x86_64-CHECKSUM gives ${GOOD}; this file's SHA-256 is ${BAD}.`,
    );
    expect(within(ask).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(question()).toBeNull();
    expect(shell.BurnISO).not.toHaveBeenCalled();

    // Yes, then yes to erasing the drive.
    await user.click(flashButton());
    await user.click(within(question()!).getByRole("button", { name: "Flash anyway" }));
    expect(question()).toHaveAccessibleName(/^Erase /);
    expect(shell.BurnISO).not.toHaveBeenCalled();
    await user.click(within(question()!).getByRole("button", { name: "Erase and flash" }));
    expect(shell.BurnISO).toHaveBeenCalledWith(IMAGE, fat.devicePath, false, true);
  });

  it("puts the focus on the safe answer of each question in turn", async () => {
    shell.FindChecksum.mockResolvedValue({ file: "SHA256SUMS", expected: GOOD });
    shell.ChecksumImage.mockResolvedValue(BAD);
    await openScreen(fat);
    await chooseImage(IMAGE);
    await waitFor(checkAlert);

    // Enter on one answer must never land on the next question's Yes.
    await user.click(flashButton());
    await user.click(within(question()!).getByRole("button", { name: "Flash anyway" }));
    expect(question()).toHaveAccessibleName(/^Erase /);
    expect(within(question()!).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(question()).toBeNull();
    expect(flashButton()).toHaveFocus();
    expect(shell.BurnISO).not.toHaveBeenCalled();
  });

  it("asks on Flash while the check is still running", async () => {
    shell.FindChecksum.mockResolvedValue({ file: "SHA256SUMS", expected: GOOD });
    const digest = pendingDigest();
    await openScreen();
    await chooseImage(IMAGE);
    await waitFor(() => expect(shell.ChecksumImage).toHaveBeenCalled());
    act(() => shell.emit("checksum:progress", 42, IMAGE));

    await user.click(flashButton());
    expect(question()).toHaveAccessibleName("Flash before the SHA-256 check has finished?");
    expect(question()).toHaveTextContent(
      "The image is still being compared with SHA256SUMS (42%). Flashing now writes it unchecked.",
    );
    await user.click(within(question()!).getByRole("button", { name: "Flash anyway" }));
    expect(shell.BurnISO).toHaveBeenCalledTimes(1);
    expect(shell.CancelChecksum).not.toHaveBeenCalled(); // the check goes on

    await act(async () => digest.resolve(GOOD));
    expect(verdict()).toHaveTextContent("✓ Matches the published SHA-256");
  });

  it("offers a field for the sum when no sums file names the image, and checks a pasted one", async () => {
    shell.ChecksumImage.mockResolvedValue(GOOD);
    await openScreen();
    await chooseImage(IMAGE);
    await waitFor(() => expect(pasteField()).not.toBeNull());
    expect(shell.ChecksumImage).not.toHaveBeenCalled();
    expect(verdict()).toBeEmptyDOMElement();

    // Not a SHA-256: said so, nothing computed, Flash does not ask.
    await user.type(pasteField()!, "d41d8cd98f00b204e9800998ecf8427e");
    expect(checksumBlock()).toHaveTextContent("A SHA-256 is 64 hexadecimal digits.");
    expect(pasteField()).toHaveAttribute("aria-invalid", "true");
    expect(shell.ChecksumImage).not.toHaveBeenCalled();

    // A whole sums line in capitals, as copied from a web page.
    await user.clear(pasteField()!);
    await user.click(pasteField()!);
    await user.paste(`  ${GOOD.toUpperCase()}  raspios.img.xz\n`);
    expect(await waitFor(verdict)).toHaveTextContent("✓ Matches the pasted SHA-256");
    expect(shell.ChecksumImage).toHaveBeenCalledTimes(1);

    // Another sum is compared with the digest already computed.
    await user.clear(pasteField()!);
    await user.click(pasteField()!);
    await user.paste(BAD);
    expect(checkAlert()).toHaveTextContent(
      /^✗ Does not match the pasted SHA-256: the file may be damaged or altered/,
    );
    expect(shell.ChecksumImage).toHaveBeenCalledTimes(1);
    await user.click(flashButton());
    expect(question()).toHaveTextContent(
      `the pasted SHA-256 gives ${BAD}; this file's SHA-256 is ${GOOD}.`,
    );
  });

  it("stops the computation when another image is chosen, and ignores its late answer", async () => {
    shell.FindChecksum.mockImplementation(async (path) =>
      path === IMAGE
        ? { file: "SHA256SUMS", expected: GOOD }
        : { file: "sha256sum.txt", expected: BAD },
    );
    const first = pendingDigest();
    const second = pendingDigest();
    await openScreen();
    await chooseImage(IMAGE);
    await waitFor(() => expect(shell.ChecksumImage).toHaveBeenCalledTimes(1));

    await chooseImage("/home/u/Downloads/haos.img.zst");
    await waitFor(() => expect(shell.ChecksumImage).toHaveBeenCalledTimes(2));
    expect(shell.CancelChecksum).toHaveBeenCalledTimes(1);
    // The stop went out before the next computation was asked for.
    expect(shell.CancelChecksum.mock.invocationCallOrder[0]).toBeLessThan(
      shell.ChecksumImage.mock.invocationCallOrder[1],
    );
    expect(shell.ChecksumImage).toHaveBeenLastCalledWith("/home/u/Downloads/haos.img.zst");

    await act(async () => first.reject("cancelled"));
    expect(checksumBlock()).toHaveTextContent("compare with sha256sum.txt... 0%");
    await act(async () => second.resolve(BAD));
    expect(verdict()).toHaveTextContent("✓ Matches the published SHA-256 (sha256sum.txt)");
  });

  it("stops the computation when the screen is left or cleared", async () => {
    shell.FindChecksum.mockResolvedValue({ file: "SHA256SUMS", expected: GOOD });
    pendingDigest();
    pendingDigest();
    await openScreen();
    await chooseImage(IMAGE);
    await waitFor(() => expect(shell.ChecksumImage).toHaveBeenCalledTimes(1));
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(shell.CancelChecksum).toHaveBeenCalledTimes(1);
    expect(checksumBlock()?.textContent).toBe("");

    await chooseImage(IMAGE);
    await waitFor(() => expect(shell.ChecksumImage).toHaveBeenCalledTimes(2));
    await user.click(screen.getByRole("link", { name: "About" }));
    await screen.findByText("USB ISO Flasher for Linux");
    expect(shell.CancelChecksum).toHaveBeenCalledTimes(2);
    expect(shell.subscriptions("checksum:progress")).toBe(0);
  });

  it("says why the SHA-256 could not be computed", async () => {
    shell.FindChecksum.mockResolvedValue({ file: "SHA256SUMS", expected: GOOD });
    shell.ChecksumImage.mockRejectedValue(`${IMAGE}: Permission denied`);
    await openScreen();
    await chooseImage(IMAGE);
    expect(await waitFor(checkAlert)).toHaveTextContent(
      `The image's SHA-256 could not be computed: ${IMAGE}: Permission denied`,
    );
    await user.click(flashButton());
    expect(question()).toBeNull();
  });
});

describe("IndexPage: files dropped on the window", () => {
  it("chooses the dropped image as the dialog would, and looks for its sum", async () => {
    const { router } = await openScreen();
    expect(shell.subscriptions("image:dropped")).toBe(1);

    // A drop of several files: the image among them.
    act(() => shell.emit("image:dropped", "/d/SHA256SUMS", "/d/raspios.img.xz", "/d/b.iso"));
    expect(imageButton()).toHaveTextContent("raspios.img.xz");
    expect(screen.getByText("/d/raspios.img.xz")).toBeInTheDocument();
    await waitFor(() => expect(shell.FindChecksum).toHaveBeenCalledWith("/d/raspios.img.xz"));
    expect(screen.queryByText(/^Choose a disk image/)).toBeNull();
    await user.click(flashButton());
    expect(shell.BurnISO).toHaveBeenCalledWith("/d/raspios.img.xz", blank.devicePath, true, true);

    // A file not named as an image is still taken, with the note.
    act(() => shell.emit("image:dropped", "/d/firmware.dd"));
    expect(imageButton()).toHaveTextContent("firmware.dd");
    expect(screen.getByText(/^Choose a disk image/)).toHaveTextContent(
      "Choose a disk image (.iso, .img, .raw, .bin, optionally compressed, or .zip).",
    );
    expect(flashButton()).toBeEnabled();

    // A drop without paths changes nothing.
    act(() => shell.emit("image:dropped"));
    expect(imageButton()).toHaveTextContent("firmware.dd");

    await user.click(screen.getByRole("link", { name: "About" }));
    await screen.findByText("USB ISO Flasher for Linux");
    expect(router.state.location.pathname).toBe("/about");
    expect(shell.subscriptions("image:dropped")).toBe(0);
  });
});
