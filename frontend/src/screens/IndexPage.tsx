import { useId } from "react";
import { ChecksumCheck } from "@/components/checksum-check";
import { DriveActions } from "@/components/drive-actions";
import { DriveDetails } from "@/components/drive-details";
import { DriveSelect } from "@/components/drive-select";
import { ErrorAlert } from "@/components/error-alert";
import { FlashActions } from "@/components/flash-actions";
import { FormatWarning } from "@/components/format-warning";
import { ImagePicker } from "@/components/image-picker";
import { JobQuestion } from "@/components/job-question";
import { JobDone, JobProgress } from "@/components/job-report";
import { ScreenHeader } from "@/components/screen-header";
import { useChecksum } from "@/hooks/useChecksum";
import { useDrives } from "@/hooks/useDrives";
import { useFlashForm } from "@/hooks/useFlashForm";
import { useFlashJob } from "@/hooks/useFlashJob";
import { useImageKind } from "@/hooks/useImageKind";
import { explainFailure } from "@/lib/burn-text";
import { checksumNotice } from "@/lib/checksum";

const text = {
  subtitle: "Flash ISO images to USB drives",
  about: "About",
  /** The card's name for assistive technology. */
  card: "Flash",
};

/** The Flash screen: the form (drive, image, how to write it), the job it starts, and the
 *  questions the job asks first. */
export function IndexPage() {
  const { drives, refresh } = useDrives();
  const form = useFlashForm();
  const { devicePath, imagePath, reformat, ejectWhenDone } = form.state;
  const checksum = useChecksum(imagePath);
  const imageKind = useImageKind(imagePath);
  // The drives are listed again after each job: what the drive holds has changed.
  const job = useFlashJob(refresh);
  const detailsId = `${useId()}-drive`;

  const chosen = { devicePath, record: drives.find((d) => d.devicePath === devicePath) };
  const isFat32 = chosen.record?.format === "vfat";
  // Any file may be flashed: a name that is not a disk image's only brings a note. A Windows
  // installer always gets a new FAT32 partition: the drive's own format does not matter, and
  // one with a file too large for FAT32 cannot be written at all.
  const windows = imageKind?.kind === "windows";
  const canFlash =
    devicePath !== "" &&
    imagePath !== "" &&
    (windows ? imageKind.problem === "" : isFat32 || reformat);
  const showFormatWarning = devicePath !== "" && !isFat32 && !windows;

  const { job: kind, stage } = job.state;
  const busy = stage === "running";
  const run = job.state.drives[0]; // one drive a job today
  const failed = run?.outcome === "failed" ? run.error : "";
  const errorAlert = (
    <ErrorAlert
      text={failed}
      explanation={kind === "burn" ? explainFailure(failed, run?.reason ?? "") : ""}
    />
  );

  return (
    <main className="relative flex min-h-svh flex-col items-center justify-center gap-12 bg-background px-8">
      <ScreenHeader subtitle={text.subtitle} link={{ to: "/about", label: text.about }} />

      <section
        aria-label={text.card}
        data-slot="card"
        className="flex w-4/5 flex-col gap-8 rounded-lg border border-border p-8"
      >
        <div className="grid grid-cols-3 gap-6">
          <DriveSelect
            drives={drives}
            value={devicePath}
            onChange={form.chooseDevice}
            onRefresh={() => void refresh()}
            describedBy={devicePath !== "" ? detailsId : undefined}
          />
          <ImagePicker path={imagePath} kind={imageKind} onChange={form.chooseImage} />
          <FlashActions
            canFlash={canFlash}
            busy={busy}
            burning={busy && kind === "burn"}
            onFlash={() =>
              job.start(
                { job: "burn", drives: [chosen], imagePath, reformat, eject: ejectWhenDone },
                checksumNotice(checksum.state, checksum.verdict),
              )
            }
            onStop={job.askStop}
            onClear={() => {
              form.clear();
              job.clear();
            }}
          />
        </div>

        {devicePath !== "" && (
          // Close under the fields it belongs to, not a whole row gap away.
          <DriveDetails
            id={detailsId}
            drive={chosen.record}
            devicePath={devicePath}
            className="-mt-4"
          />
        )}

        <ChecksumCheck state={checksum.state} verdict={checksum.verdict} onPaste={checksum.paste} />

        {showFormatWarning && (
          <FormatWarning
            format={chosen.record?.format ?? ""}
            reformat={reformat}
            onReformatChange={form.setReformat}
          >
            {errorAlert}
          </FormatWarning>
        )}

        <DriveActions
          ejectWhenDone={ejectWhenDone}
          onEjectWhenDoneChange={form.setEjectWhenDone}
          canRestore={devicePath !== ""}
          busy={busy}
          restoreSuggested={run?.outcome === "stopped" && !busy}
          onRestore={() => job.start({ job: "restore", drives: [chosen], eject: ejectWhenDone })}
        />

        <JobProgress job={kind} run={run} busy={busy} />

        {!showFormatWarning && errorAlert}
      </section>

      <JobDone job={kind} run={run} busy={busy} />

      {job.question && (
        // A question of its own for each: the focus starts again on its safe answer.
        <JobQuestion
          key={`${job.question.kind} ${job.question.notice.device}`}
          question={job.question}
          onAnswer={job.answer}
        />
      )}
    </main>
  );
}
