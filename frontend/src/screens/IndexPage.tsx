import { useId, useState } from "react";
import { BurnProgress } from "@/components/burn-progress";
import { Button } from "@/components/button";
import { ChecksumCheck } from "@/components/checksum-check";
import { DriveDetails } from "@/components/drive-details";
import { DriveSelect } from "@/components/drive-select";
import { EraseConfirm } from "@/components/erase-confirm";
import { ErrorAlert } from "@/components/error-alert";
import { FormatWarning } from "@/components/format-warning";
import { ImagePicker } from "@/components/image-picker";
import { ScreenHeader } from "@/components/screen-header";
import { useBurn } from "@/hooks/useBurn";
import { useChecksum } from "@/hooks/useChecksum";
import { useDrives } from "@/hooks/useDrives";
import { useEraseConfirm } from "@/hooks/useEraseConfirm";
import { explainFailure, phaseCaption, timeLeftText } from "@/lib/burn-text";
import { checksumNotice } from "@/lib/checksum";
import type { EraseNotice } from "@/lib/drive-text";

export function IndexPage() {
  const { drives, refresh } = useDrives();
  const { state, flash, chooseDevice, chooseImage, setReformat, clear } = useBurn();
  const erase = useEraseConfirm();
  const checksum = useChecksum(state.imagePath);
  // The question before flashing an image that does not match its sum (or is still being
  // checked); its yes goes on to the question before erasing.
  const [unchecked, setUnchecked] = useState<{ notice: EraseNotice; go(): void } | null>(null);
  const detailsId = `${useId()}-drive`;
  const { devicePath, imagePath, reformat, burning, progress, outcome, error } = state;
  const { phase, secondsLeft, reason } = state;

  const chosenDrive = drives.find((d) => d.devicePath === devicePath);
  const isFat32 = chosenDrive?.format === "vfat";
  // Any file may be flashed: a name that is not a disk image's only brings a note.
  const canFlash = devicePath !== "" && imagePath !== "" && (isFat32 || reformat);
  const showFormatWarning = devicePath !== "" && !isFat32;

  // Progress can arrive from a burn this screen did not start (one begun before it was
  // mounted): that reads as a burn in progress until a call made here has returned.
  const caption =
    outcome === "succeeded"
      ? "Complete"
      : outcome === "failed"
        ? "Failed"
        : phaseCaption(phase) + (secondsLeft !== null ? ` ${timeLeftText(secondsLeft)}` : "");
  const errorAlert = <ErrorAlert text={error} explanation={explainFailure(error, reason)} />;

  return (
    <main className="relative flex min-h-svh flex-col items-center justify-center gap-12 bg-background px-8">
      <ScreenHeader
        subtitle="Flash ISO images to USB drives"
        link={{ to: "/about", label: "About" }}
      />

      <section
        aria-label="Flash"
        data-slot="card"
        className="flex w-4/5 flex-col gap-8 rounded-lg border border-border p-8"
      >
        <div className="grid grid-cols-3 gap-6">
          <DriveSelect
            drives={drives}
            value={devicePath}
            onChange={chooseDevice}
            onRefresh={() => void refresh()}
            describedBy={devicePath !== "" ? detailsId : undefined}
          />
          <ImagePicker path={imagePath} onChange={chooseImage} />
          <div className="flex min-w-0 flex-col justify-end gap-2">
            <div className="flex gap-2">
              <Button
                variant={canFlash ? "default" : "outline"}
                className="flex-1"
                disabled={!canFlash || burning}
                // The drives are listed again once the burn is over: what the drive holds
                // has changed, whether or not the system's device events say so.
                onClick={() => {
                  const go = () =>
                    erase.confirm(chosenDrive, devicePath, () => void flash().then(refresh));
                  const notice = checksumNotice(checksum.state, checksum.verdict);
                  if (notice === null) go();
                  else setUnchecked({ notice, go });
                }}
              >
                {burning ? "Burning..." : "Flash"}
              </Button>
              <Button variant="destructive" onClick={clear}>
                Clear
              </Button>
            </div>
          </div>
        </div>

        {devicePath !== "" && (
          // Close under the fields it belongs to, not a whole row gap away.
          <DriveDetails
            id={detailsId}
            drive={chosenDrive}
            devicePath={devicePath}
            className="-mt-4"
          />
        )}

        <ChecksumCheck state={checksum.state} verdict={checksum.verdict} onPaste={checksum.paste} />

        {showFormatWarning && (
          <FormatWarning
            format={chosenDrive?.format ?? ""}
            reformat={reformat}
            onReformatChange={setReformat}
          >
            {errorAlert}
          </FormatWarning>
        )}

        {(burning || progress > 0) && <BurnProgress progress={progress} caption={caption} />}

        {!showFormatWarning && errorAlert}
      </section>

      {!burning && progress === 100 && outcome === "succeeded" && (
        <p className="text-sm font-medium tracking-wide text-primary">✓ Burn complete</p>
      )}

      {unchecked && (
        <EraseConfirm
          notice={unchecked.notice}
          confirmLabel="Flash anyway"
          onConfirm={() => {
            setUnchecked(null);
            unchecked.go();
          }}
          onCancel={() => setUnchecked(null)}
        />
      )}
      {erase.dialog && <EraseConfirm {...erase.dialog} confirmLabel="Erase and flash" />}
    </main>
  );
}
