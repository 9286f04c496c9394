import { useEffect, useId, useState } from "react";
import { BurnProgress } from "@/components/burn-progress";
import { Button } from "@/components/button";
import { ChecksumCheck } from "@/components/checksum-check";
import { DriveActions } from "@/components/drive-actions";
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
import { useImageKind } from "@/hooks/useImageKind";
import {
  ejectText,
  explainFailure,
  phaseCaption,
  restoreCaption,
  timeLeftText,
} from "@/lib/burn-text";
import { checksumNotice } from "@/lib/checksum";
import { type EraseNotice, restoreNotice, stopNotice } from "@/lib/drive-text";

/** The question on screen besides the erase question, if any. */
type Question = "stop" | "restore" | null;

export function IndexPage() {
  const { drives, refresh } = useDrives();
  const burn = useBurn();
  const { state, flash, restore, stop, chooseDevice, chooseImage, setReformat, clear } = burn;
  const erase = useEraseConfirm();
  const checksum = useChecksum(state.imagePath);
  // The question before flashing an image that does not match its sum (or is still being
  // checked); its yes goes on to the question before erasing.
  const [unchecked, setUnchecked] = useState<{ notice: EraseNotice; go(): void } | null>(null);
  const detailsId = `${useId()}-drive`;
  const { devicePath, imagePath, reformat, ejectWhenDone, job, burning, restoring } = state;
  const { progress, outcome, error, phase, secondsLeft, reason, eject } = state;
  const [question, setQuestion] = useState<Question>(null);
  const busy = burning || restoring;

  const imageKind = useImageKind(imagePath);
  const chosenDrive = drives.find((d) => d.devicePath === devicePath);
  const isFat32 = chosenDrive?.format === "vfat";
  // Any file may be flashed: a name that is not a disk image's only brings a note. A Windows
  // installer always gets a new FAT32 partition: the drive's own format does not matter, and
  // one with a file too large for FAT32 cannot be written at all.
  const windows = imageKind?.kind === "windows";
  const canFlash =
    devicePath !== "" &&
    imagePath !== "" &&
    (windows ? imageKind.problem === "" : isFat32 || reformat);
  const showFormatWarning = devicePath !== "" && !isFat32 && !windows;

  // A question about a job that has ended (or begun) meanwhile is no question any more.
  useEffect(() => {
    if ((question === "stop" && !burning) || (question === "restore" && busy)) setQuestion(null);
  }, [question, burning, busy]);

  // Progress can arrive from a burn this screen did not start (one begun before it was
  // mounted): that reads as a burn in progress until a call made here has returned.
  const running = job === "restore" ? restoreCaption(phase) : phaseCaption(phase);
  const caption =
    outcome === "succeeded"
      ? job === "restore"
        ? "Restored"
        : "Complete"
      : outcome === "failed"
        ? "Failed"
        : outcome === "stopped"
          ? "Stopped"
          : running + (secondsLeft !== null ? ` ${timeLeftText(secondsLeft)}` : "");
  const failed = outcome === "failed" ? error : "";
  const errorAlert = (
    <ErrorAlert text={failed} explanation={job === "burn" ? explainFailure(failed, reason) : ""} />
  );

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
          <ImagePicker path={imagePath} kind={imageKind} onChange={chooseImage} />
          <div className="flex min-w-0 flex-col justify-end gap-2">
            <div className="flex gap-2">
              <Button
                variant={canFlash ? "default" : "outline"}
                className="flex-1"
                disabled={!canFlash || busy}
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
              {/* While a burn runs, Stop stands where Clear stands. */}
              {burning ? (
                <Button variant="destructive" onClick={() => setQuestion("stop")}>
                  Stop
                </Button>
              ) : (
                <Button variant="destructive" onClick={clear}>
                  Clear
                </Button>
              )}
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

        <DriveActions
          ejectWhenDone={ejectWhenDone}
          onEjectWhenDoneChange={burn.setEjectWhenDone}
          canRestore={devicePath !== ""}
          busy={busy}
          restoreSuggested={outcome === "stopped" && !busy}
          onRestore={() => setQuestion("restore")}
        />

        {(busy || progress > 0 || outcome === "stopped") && (
          <BurnProgress progress={progress} caption={caption} />
        )}

        {outcome === "stopped" && (
          <div data-slot="stopped" role="status" className="flex flex-col gap-1 text-xs">
            <p className="text-destructive">{reason !== "" ? reason : "The burn was stopped."}</p>
            <p className="text-foreground">
              Flash it again, or restore the drive to use it as an empty FAT32 drive.
            </p>
          </div>
        )}

        {!showFormatWarning && errorAlert}
      </section>

      {!busy && outcome === "succeeded" && (job === "restore" || progress === 100) && (
        <div className="flex flex-col items-center gap-1">
          <p className="text-sm font-medium tracking-wide text-primary">
            {job === "restore" ? "✓ Drive restored: one empty FAT32 partition" : "✓ Burn complete"}
          </p>
          {eject !== null && (
            <p role="status" className="text-xs text-foreground">
              {ejectText(eject)}
            </p>
          )}
        </div>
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
      {question === "stop" && (
        <EraseConfirm
          notice={stopNotice(chosenDrive, devicePath)}
          confirmLabel="Stop writing"
          cancelLabel="Keep writing"
          onCancel={() => setQuestion(null)}
          onConfirm={() => {
            setQuestion(null);
            void stop();
          }}
        />
      )}
      {question === "restore" && (
        <EraseConfirm
          notice={restoreNotice(chosenDrive, devicePath)}
          confirmLabel="Erase and restore"
          onCancel={() => setQuestion(null)}
          onConfirm={() => {
            setQuestion(null);
            // Listed again afterwards: the drive holds one FAT32 partition now.
            void restore().then(refresh);
          }}
        />
      )}
    </main>
  );
}
