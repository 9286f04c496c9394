import { useEffect } from "react";
import { ChecksumCheck } from "@/components/checksum-check";
import { DriveActions } from "@/components/drive-actions";
import { DriveDetails } from "@/components/drive-details";
import { DriveRows } from "@/components/drive-rows";
import { AlsoWriteTo, DriveSelect } from "@/components/drive-select";
import { FlashActions } from "@/components/flash-actions";
import { FormatWarning } from "@/components/format-warning";
import { ImagePicker } from "@/components/image-picker";
import { JobQuestion } from "@/components/job-question";
import {
  DrivesDone,
  JobAnnouncer,
  JobDone,
  JobError,
  JobProgress,
  JobStopped,
} from "@/components/job-report";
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
import type { DriveRun } from "@/lib/flash-job";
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

/** A job of several drives as one record, for what a screen reader hears of it: running while
 *  any drive runs, at the drives' mean progress, in the phase of the first still running. */
function jobRun(runs: DriveRun[]): DriveRun {
  const going = runs.find((r) => r.outcome === "running");
  const progress = runs.reduce((sum, r) => sum + (r.outcome === "running" ? r.progress : 100), 0);
  return {
    ...(going ?? runs[0]),
    outcome: going ? "running" : runs[0].outcome,
    progress: Math.floor(progress / runs.length),
  };
}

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

  const chosen = { devicePath, record: drives.find((d) => d.devicePath === devicePath) };
  // The drives ticked below the drop-down, while listed.
  const also = alsoDevices.flatMap((path) => {
    const record = drives.find((d) => d.devicePath === path);
    return record ? [{ devicePath: path, record }] : [];
  });
  const listed = drives.map((d) => d.devicePath).join("\n");
  const { keepListed } = form;
  useEffect(() => keepListed(listed === "" ? [] : listed.split("\n")), [listed, keepListed]);
  // One --format for the whole job: a drive that is not FAT32 asks for it as the first would.
  const gateRecord =
    [chosen, ...also].find((d) => d.record !== undefined && d.record.format !== "vfat")?.record ??
    chosen.record;
  const { canFlash, showFormatWarning, blockedBy } = flashGate(
    form.state,
    gateRecord,
    imageKind,
    checksum.state,
    ids,
  );

  const { job: kind, stage } = job.state;
  const busy = stage === "running";
  const runs = job.state.drives;
  const several = runs.length > 1;
  const run = runs[0];
  const refused = job.state.refused === true;
  useJobFocus(job.state, ids);
  // A job of several drives tells each drive's failure in its row; the alert holds only a
  // failure of the whole job.
  const errorAlert = <JobError job={kind} run={several && !refused ? undefined : run} />;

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
                {
                  job: "burn",
                  drives: [chosen, ...also],
                  imagePath,
                  reformat,
                  eject: ejectWhenDone,
                },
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
        {also.map((d) => (
          <DriveDetails
            key={d.devicePath}
            id={`${ids.details}-${d.devicePath}`}
            drive={d.record}
            devicePath={d.devicePath}
            className="-mt-4"
          />
        ))}

        <ChecksumCheck
          state={checksum.state}
          verdict={checksum.verdict}
          onPaste={checksum.paste}
          invalidId={ids.sum}
        />

        <FormatWarning
          shown={showFormatWarning}
          id={ids.format}
          format={gateRecord?.format ?? ""}
          reformat={reformat}
          onReformatChange={form.setReformat}
        >
          {showFormatWarning && errorAlert}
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
          onRestore={() => job.start({ job: "restore", drives: [chosen], eject: ejectWhenDone })}
          onSave={job.start}
        />

        {several ? (
          !refused && (
            <DriveRows
              job={kind}
              runs={runs}
              drives={drives}
              busy={busy}
              progressId={ids.progress}
              onRestore={(path) =>
                job.start({
                  job: "restore",
                  drives: [{ devicePath: path, record: drives.find((d) => d.devicePath === path) }],
                  eject: ejectWhenDone,
                })
              }
            />
          )
        ) : (
          <>
            <JobProgress job={kind} run={run} busy={busy} progressId={ids.progress} />
            <JobStopped job={kind} run={run} />
          </>
        )}

        {!showFormatWarning && errorAlert}
      </section>

      {several ? (
        <DrivesDone
          runs={runs}
          drives={drives}
          shown={job.state.stage === "ended" && !refused}
          onFlashAgain={form.chooseDrives}
        />
      ) : (
        <JobDone job={kind} run={run} busy={busy} onFlash={form.chooseImage} />
      )}
      <JobAnnouncer job={kind} run={several ? jobRun(runs) : run} />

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
