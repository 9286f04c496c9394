import { ChecksumCheck } from "@/components/checksum-check";
import { DriveActions } from "@/components/drive-actions";
import { DriveDetails } from "@/components/drive-details";
import { DriveSelect } from "@/components/drive-select";
import { FlashActions } from "@/components/flash-actions";
import { FormatWarning } from "@/components/format-warning";
import { ImagePicker } from "@/components/image-picker";
import { JobQuestion } from "@/components/job-question";
import { JobAnnouncer, JobDone, JobError, JobProgress, JobStopped } from "@/components/job-report";
import { ScreenHeader } from "@/components/screen-header";
import { useChecksum } from "@/hooks/useChecksum";
import { useDrives } from "@/hooks/useDrives";
import { useFlashForm } from "@/hooks/useFlashForm";
import { useFlashJob } from "@/hooks/useFlashJob";
import { useImageKind } from "@/hooks/useImageKind";
import { useIds } from "@/hooks/useIds";
import { useJobFocus } from "@/hooks/useJobFocus";
import { checksumNotice } from "@/lib/checksum";
import { flashGate } from "@/lib/flash-gate";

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
  const ids = useIds("details", "format", "windows", "sum", "progress", "stop");

  const chosen = { devicePath, record: drives.find((d) => d.devicePath === devicePath) };
  const { canFlash, showFormatWarning, blockedBy } = flashGate(
    form.state,
    chosen.record,
    imageKind,
    checksum.state,
    ids,
  );

  const { job: kind, stage } = job.state;
  const busy = stage === "running";
  const run = job.state.drives[0]; // one drive a job today
  useJobFocus(job.state, ids);
  const errorAlert = <JobError job={kind} run={run} />;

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
            running={busy ? kind : null}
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
          drive={chosen}
          busy={busy}
          restoreSuggested={kind === "burn" && run?.outcome === "stopped" && !busy}
          onRestore={() => job.start({ job: "restore", drives: [chosen], eject: ejectWhenDone })}
          onSave={job.start}
        />

        <JobProgress job={kind} run={run} busy={busy} progressId={ids.progress} />
        <JobStopped job={kind} run={run} />

        {!showFormatWarning && errorAlert}
      </section>

      <JobDone job={kind} run={run} busy={busy} onFlash={form.chooseImage} />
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
