import { useEffect, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import type { TranscriptInstanceKeyView, TranscriptSummaryEvent, TranscriptSummaryV1 } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { sameKey } from "./transcript_feed";

export const SUMMARY_EVENT = "transcript-summary-event";
// Each phase event carries the instance's key alone.
const PHASE_EVENTS = {
  "transcript-summarize-start-event": { final: false, running: true },
  "transcript-summarize-finished-event": { final: false, running: false },
  "transcript-final-summarize-start-event": { final: true, running: true },
  "transcript-final-summarize-finished-event": { final: true, running: false },
} as const;

function isCancel(rejection: unknown): boolean {
  return typeof rejection === "object" && rejection !== null && (rejection as { type?: unknown }).type === "Cancel";
}

// A summary added or replaced by its id, kept in time order.
export function withSummary(list: readonly TranscriptSummaryV1[], summary: TranscriptSummaryV1): TranscriptSummaryV1[] {
  return [...list.filter((s) => s.id !== summary.id), summary].sort((a, b) => a.time - b.time || a.id - b.id);
}

function SummaryItem(props: { summary: TranscriptSummaryV1; onSave(text: string): Promise<boolean> }) {
  const { summary } = props;
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <li class="summary" id={`summary-${summary.id}`}>
      <h3>{summary.isFinal ? ja.transcript.finalSummary : ja.transcript.sectionRange(Math.floor(summary.globalStart / 60), Math.ceil(summary.globalEnd / 60))}</h3>
      {draft === null ? (
        <>
          <p class="summary-text">{summary.summary}</p>
          <button type="button" onClick={() => setDraft(summary.summary)}>
            {ja.transcript.edit}
          </button>
        </>
      ) : (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void props.onSave(draft).then((saved) => saved && setDraft(null));
          }}
        >
          <textarea aria-label={ja.transcript.summary} value={draft} onInput={(event) => setDraft(event.currentTarget.value)} />
          <button type="submit">{ja.transcript.save}</button>
          <button type="button" onClick={() => setDraft(null)}>
            {ja.transcript.cancel}
          </button>
        </form>
      )}
    </li>
  );
}

// The session's running summaries and its final summary, with the summariser's progress.
export function SummaryPane({ instanceKey: key }: { instanceKey: TranscriptInstanceKeyView }) {
  const { ipc } = useServices();
  const [summaries, setSummaries] = useState<TranscriptSummaryV1[]>([]);
  const [running, setRunning] = useState({ section: false, final: false });
  const { failure, attempt } = useAttempt();
  useEvent(SUMMARY_EVENT, ({ payload }) => {
    const event = payload as TranscriptSummaryEvent;
    if (sameKey(event.instanceKey, key)) setSummaries((list) => withSummary(list, event.summary));
  });
  for (const [name, phase] of Object.entries(PHASE_EVENTS)) {
    useEvent(name, ({ payload }) => {
      if (!sameKey(payload as TranscriptInstanceKeyView, key)) return;
      setRunning((now) => (phase.final ? { ...now, final: phase.running } : { ...now, section: phase.running }));
    });
  }
  useEffect(() => {
    void attempt(async () => {
      const loaded = (await ipc.invoke("transcript_instance_get_all_summaries", { key })) as TranscriptSummaryV1[];
      setSummaries((list) => loaded.reduce(withSummary, list));
      const section = (await ipc.invoke("transcript_is_instance_summarizing", { key })) === true;
      const final = (await ipc.invoke("transcript_is_instance_final_summarizing", { key })) === true;
      setRunning((now) => ({ section: now.section || section, final: now.final || final }));
    });
  }, [ipc, key.idx, key.version]);
  const save = (summary: TranscriptSummaryV1, text: string) =>
    attempt(async () => {
      await ipc.invoke("transcript_instance_upsert_summary", { key, summaryId: summary.id, summary: text, isFinal: summary.isFinal });
      setSummaries((list) => withSummary(list, { ...summary, summary: text }));
    });

  // The summary stops at once; what was already stored stays listed.
  const cancel = () =>
    attempt(async () => {
      await ipc.invoke("transcript_cancel_summarize", { key });
      setRunning({ section: false, final: false });
    });
  // A regeneration stopped by 要約を中止 answers Cancel, which is what was asked for.
  const regenerate = () =>
    attempt(() =>
      ipc.invoke("transcript_instance_regenerate_final_summary", { key }).catch((rejection: unknown) => {
        if (!isCancel(rejection)) throw rejection;
      }),
    );

  return (
    <section aria-labelledby="summary-title" class="summary-pane">
      <h2 id="summary-title">{ja.transcript.summary}</h2>
      {(running.section || running.final) && (
        <p id="summary-progress" role="status" class="control">
          <span class="spinner" aria-hidden="true" />
          {running.final ? ja.transcript.finalSummarizing : ja.transcript.summarizing}
        </p>
      )}
      <div class="control">
        {(running.section || running.final) && (
          <button type="button" id="cancel-summary" onClick={() => void cancel()}>
            {ja.transcript.cancelSummary}
          </button>
        )}
        <button
          type="button"
          id="regenerate-final-summary"
          disabled={running.final}
          onClick={() => void regenerate()}
        >
          {ja.transcript.regenerateFinal}
        </button>
      </div>
      <ErrorText id="summary-error" text={failure} />
      {summaries.length === 0 ? (
        <p>{ja.transcript.noSummaries}</p>
      ) : (
        <ul id="summaries" class="summary-list">
          {summaries.map((summary) => (
            <SummaryItem key={summary.id} summary={summary} onSave={(text) => save(summary, text)} />
          ))}
        </ul>
      )}
    </section>
  );
}
