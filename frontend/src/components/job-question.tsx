import { EraseConfirm } from "@/components/erase-confirm";
import type { Question } from "@/lib/flash-job";
import { _ } from "@/lib/i18n";

/** The answers of each question: the one that goes on, and the one that changes nothing
 *  where "Cancel" would be unclear. */
const text: Record<Question["kind"], { confirm: string; cancel?: string }> = {
  unchecked: { confirm: _("Flash anyway") },
  erase: { confirm: _("Erase and flash") },
  restore: { confirm: _("Erase and restore") },
  stop: { confirm: _("Stop writing"), cancel: _("Keep writing") },
};

interface JobQuestionProps {
  /** None while the job asks nothing. */
  question: Question | null;
  onAnswer(yes: boolean): void;
}

/** The question the job asks before it goes on, over the whole screen; a question of its own
 *  for each, so that the focus starts again on its safe answer. */
export function JobQuestion({ question, onAnswer }: JobQuestionProps) {
  if (question === null) return null;
  return (
    <EraseConfirm
      key={`${question.kind} ${question.notice.device}`}
      notice={question.notice}
      confirmLabel={text[question.kind].confirm}
      cancelLabel={text[question.kind].cancel}
      onConfirm={() => onAnswer(true)}
      onCancel={() => onAnswer(false)}
    />
  );
}
