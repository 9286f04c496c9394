import { ChecksumCheck } from "@/components/checksum-check";
import { DriveActions } from "@/components/drive-actions";
import { JobDrivesDetails } from "@/components/drive-details";
import { AlsoWriteTo, DriveSelect } from "@/components/drive-select";
import { FlashActions } from "@/components/flash-actions";
import { FormatWarning } from "@/components/format-warning";
import { ImagePicker } from "@/components/image-picker";
import { JobQuestion } from "@/components/job-question";
import { JobAlert, JobEnd, JobRuns } from "@/components/job-runs";
import { ScreenHeader } from "@/components/screen-header";
import { useChecksum } from "@/hooks/useChecksum";
import { useDrives } from "@/hooks/useDrives";
import { useFlashForm } from "@/hooks/useFlashForm";
import { useFlashJob } from "@/hooks/useFlashJob";
import { useIds } from "@/hooks/useIds";
import { useImageKind } from "@/hooks/useImageKind";
import { useJobDrives } from "@/hooks/useJobDrives";
import { useJobFocus } from "@/hooks/useJobFocus";
import { checksumNotice } from "@/lib/checksum";
import { chosenDrive } from "@/lib/drive-text";
import { flashGate } from "@/lib/flash-gate";
import { reportView, type ChosenDrive } from "@/lib/flash-job";
import { _ } from "@/lib/i18n";

const text = {
  /** The product's name: never translated. */
  // eslint-disable-next-line no-restricted-syntax -- a name, the same in every language
  title: "Vantelio",
  subtitle: _("Flash ISO images to USB drives"),
  about: _("About"),
  /** The card's name for assistive technology. */
  card: _("Flash"),
};

/** The Flash screen: the form (drive, image, how to write it), the job it starts, and the
 *  questions the job asks first. */
export function IndexPage() {
  const { drives, refresh } = useDrives();
  const form = useFlashForm();
  const { devicePath, alsoDevices, imagePath, reformat, ejectWhenDone } = form.state;
  const checksum = useChecksum(imagePath);
  const imageKind = useImageKind(imagePath);
  // The drives are listed again after each job: what the drive holds has changed.
  const job = useFlashJob(refresh);
  const ids = useIds("details", "format", "windows", "sum", "progress", "stop");

  const { chosen, also, gateRecord } = useJobDrives(drives, form);
  const gate = flashGate(form.state, gateRecord, imageKind, checksum.state, ids);

  const view = reportView(job.state);
  const { job: kind, busy, run } = view;
  useJobFocus(job.state, ids);
  const flash = () =>
    job.start(
      { job: "burn", drives: [chosen, ...also], imagePath, reformat, eject: ejectWhenDone },
      checksumNotice(checksum.state, checksum.verdict),
    );
  const restore = (drive: ChosenDrive) =>
    job.start({ job: "restore", drives: [drive], eject: ejectWhenDone });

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
            canFlash={gate.canFlash}
            blockedBy={gate.blockedBy}
            stopId={ids.stop}
            running={busy ? kind : null}
            onFlash={flash}
            onStop={job.askStop}
            onClear={() => {
              form.clear();
              job.clear();
            }}
          />
        </div>

        <JobDrivesDetails id={ids.details} drives={[chosen, ...also]} />

        <ChecksumCheck
          state={checksum.state}
          verdict={checksum.verdict}
          onPaste={checksum.paste}
          invalidId={ids.sum}
        />

        <FormatWarning
          shown={gate.showFormatWarning}
          id={ids.format}
          format={gateRecord?.format ?? ""}
          reformat={reformat}
          onReformatChange={form.setReformat}
        >
          {gate.showFormatWarning && <JobAlert view={view} />}
        </FormatWarning>

        {/* After the format warning's box: the first drive's questions come first. */}
        <AlsoWriteTo
          drives={drives}
          first={devicePath}
          chosen={alsoDevices}
          onChange={form.setAlso}
        />

        <DriveActions
          ejectWhenDone={ejectWhenDone}
          onEjectWhenDoneChange={form.setEjectWhenDone}
          drive={chosen}
          busy={busy}
          restoreSuggested={kind === "burn" && run?.outcome === "stopped" && !busy}
          onRestore={() => restore(chosen)}
          onSave={job.start}
        />

        <JobRuns
          view={view}
          drives={drives}
          progressId={ids.progress}
          onRestore={(path) => restore(chosenDrive(drives, path))}
        />

        {!gate.showFormatWarning && <JobAlert view={view} />}
      </section>

      <JobEnd
        view={view}
        drives={drives}
        onFlashAgain={form.chooseDrives}
        onFlash={form.chooseImage}
      />

      <JobQuestion question={job.question} onAnswer={job.answer} />
    </main>
  );
}
