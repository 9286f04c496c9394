import { EraseConfirm } from "@/components/erase-confirm";
import type { Question } from "@/lib/flash-job";

/** The answers of each question: the one that goes on, and the one that changes nothing
 *  where "Cancel" would be unclear. */
const text: Record<Question["kind"], { confirm: string; cancel?: string }> = {
  unchecked: { confirm: "Flash anyway" },
  erase: { confirm: "Erase and flash" },
  restore: { confirm: "Erase and restore" },
  stop: { confirm: "Stop writing", cancel: "Keep writing" },
};

interface JobQuestionProps {
  question: Question;
  onAnswer(yes: boolean): void;
}

/** The question the job asks before it goes on, over the whole screen. */
export function JobQuestion({ question, onAnswer }: JobQuestionProps) {
  return (
    <EraseConfirm
      notice={question.notice}
      confirmLabel={text[question.kind].confirm}
      cancelLabel={text[question.kind].cancel}
      onConfirm={() => onAnswer(true)}
      onCancel={() => onAnswer(false)}
    />
  );
}
