import { useId, useLayoutEffect, useRef } from "react";
import { ChecksumCheck } from "@/components/checksum-check";
import { DriveActions } from "@/components/drive-actions";
import { DriveDetails } from "@/components/drive-details";
import { DriveSelect } from "@/components/drive-select";
import { ErrorAlert } from "@/components/error-alert";
import { FlashActions } from "@/components/flash-actions";
import { FormatWarning } from "@/components/format-warning";
import { ImagePicker } from "@/components/image-picker";
import { JobQuestion } from "@/components/job-question";
import { JobAnnouncer, JobDone, JobProgress, JobStopped } from "@/components/job-report";
import { ScreenHeader } from "@/components/screen-header";
import { useChecksum } from "@/hooks/useChecksum";
import { useDrives } from "@/hooks/useDrives";
import { useFlashForm } from "@/hooks/useFlashForm";
import { useFlashJob } from "@/hooks/useFlashJob";
import { useImageKind } from "@/hooks/useImageKind";
import { explainFailure } from "@/lib/burn-text";
import type { FlashJobState } from "@/lib/flash-job";
import { checksumNotice } from "@/lib/checksum";

const text = {
  title: "Vantelio",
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
  const id = useId();
  const ids = {
    details: `${id}-drive`,
    format: `${id}-format`,
    windows: `${id}-windows`,
    sum: `${id}-sum`,
    progress: `${id}-progress`,
    stop: `${id}-stop`,
  };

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
  // What Flash is described by: what keeps it from going on (the format warning, the Windows
  // image's problem), and a pasted sum that is no SHA-256, which would leave the image unchecked.
  const blockedBy = [
    ...(showFormatWarning && !reformat ? [ids.format] : []),
    ...(windows && imageKind.problem !== "" ? [ids.windows] : []),
    ...(checksum.state.published === null &&
    checksum.state.pasted.trim() !== "" &&
    checksum.verdict.kind === "none"
      ? [ids.sum]
      : []),
  ];

  const { job: kind, stage } = job.state;
  const busy = stage === "running";
  const run = job.state.drives[0]; // one drive a job today
  const failed = run?.outcome === "failed" ? run.error : "";
  useJobFocus(job.state, ids);
  const errorAlert = (
    <ErrorAlert
      text={failed}
      explanation={kind === "burn" ? explainFailure(failed, run?.reason ?? "") : ""}
    />
  );

  return (
    <main className="relative flex min-h-svh flex-col items-center justify-center gap-12 bg-background px-8 py-16">
      <ScreenHeader
        title={text.title}
        subtitle={text.subtitle}
        link={{ to: "/about", label: text.about }}
      />

      <section
        aria-label={text.card}
        data-slot="card"
        className="flex w-full flex-col gap-8 rounded-lg border border-border p-8 md:w-4/5"
      >
        {/* One column under each other in a narrow window (or a large text size). */}
        <div className="grid grid-cols-1 gap-6 md:grid-cols-3">
          <DriveSelect
            drives={drives}
            value={devicePath}
            onChange={form.chooseDevice}
            onRefresh={() => void refresh()}
            describedBy={devicePath !== "" ? ids.details : undefined}
          />
          <ImagePicker
            path={imagePath}
            kind={imageKind}
            onChange={form.chooseImage}
            problemId={ids.windows}
          />
          <FlashActions
            canFlash={canFlash}
            blockedBy={blockedBy}
            stopId={ids.stop}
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
            id={ids.details}
            drive={chosen.record}
            devicePath={devicePath}
            className="-mt-4"
          />
        )}

        <ChecksumCheck
          state={checksum.state}
          verdict={checksum.verdict}
          onPaste={checksum.paste}
          invalidId={ids.sum}
        />

        <FormatWarning
          shown={showFormatWarning}
          id={ids.format}
          format={chosen.record?.format ?? ""}
          reformat={reformat}
          onReformatChange={form.setReformat}
        >
          {showFormatWarning && errorAlert}
        </FormatWarning>

        <DriveActions
          ejectWhenDone={ejectWhenDone}
          onEjectWhenDoneChange={form.setEjectWhenDone}
          canRestore={devicePath !== ""}
          busy={busy}
          restoreSuggested={run?.outcome === "stopped" && !busy}
          onRestore={() => job.start({ job: "restore", drives: [chosen], eject: ejectWhenDone })}
        />

        <JobProgress job={kind} run={run} busy={busy} progressId={ids.progress} />
        <JobStopped run={run} />

        {!showFormatWarning && errorAlert}
      </section>

      <JobDone job={kind} run={run} busy={busy} />
      <JobAnnouncer job={kind} run={run} />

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

/** Where the focus goes as a job starts or is stopped, once the question it was on has gone:
 *  onto Stop as a burn starts (Flash is disabled meanwhile), onto the progress bar as a restore
 *  starts or a stop is sent (Stop turns into Clear when the burn ends, where one more Enter
 *  would clear the report). */
function useJobFocus(state: FlashJobState, ids: { progress: string; stop: string }) {
  const before = useRef(state);
  useLayoutEffect(() => {
    const was = before.current;
    before.current = state;
    const started = state.stage === "running" && was.stage !== "running";
    const stopSent =
      state.stage === "running" &&
      state.stop === "sent" &&
      !(was.stage === "running" && was.stop === "sent");
    if (!started && !stopSent) return;
    const target = started && state.job === "burn" ? ids.stop : ids.progress;
    document.getElementById(target)?.focus();
  }, [state, ids.progress, ids.stop]);
}
