import { useEffect, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useServices } from "../../context";
import type { TranscriptHistorySearchResult } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { buildQuery, NO_FILTERS } from "../transcript-history/history_query";

const t = ja.rag;

// A page of the recorded sessions, searched by title, each to be added as a meeting record.
export function MeetingRecordPicker({ onPick, onClose }: { onPick(sessionId: string): Promise<boolean>; onClose(): void }) {
  const { ipc } = useServices();
  const [title, setTitle] = useState("");
  const [query, setQuery] = useState({ title: "", page: 0 });
  const [result, setResult] = useState<TranscriptHistorySearchResult | null>(null);
  // The listed sessions that hold a summary; until it is known, none can be added.
  const [withSummaries, setWithSummaries] = useState<ReadonlySet<string>>(new Set());
  const { failure, attempt } = useAttempt();
  useEffect(() => {
    void attempt(async () => {
      const query_ = buildQuery({ ...NO_FILTERS, title: query.title }, query.page);
      const listed = (await ipc.invoke("transcript_get_history_list", { query: query_ })) as TranscriptHistorySearchResult;
      const sessionIds = listed.entries.map((entry) => entry.sessionId);
      const found = (await ipc.invoke("rag_sources_sessions_with_summaries", { sessionIds })) as string[];
      setResult(listed);
      setWithSummaries(new Set(found));
    });
  }, [ipc, query]);
  return (
    <div id="meeting-record-picker" class="picker" role="group" aria-label={t.addMeetingRecord}>
      <form role="search" class="control" onSubmit={(event) => (event.preventDefault(), setQuery({ title, page: 0 }))}>
        <label for="meeting-record-search">{t.searchHistory}</label>
        <input id="meeting-record-search" type="search" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        <button type="button" onClick={onClose}>{t.close}</button>
      </form>
      <ErrorText id="meeting-record-picker-error" text={failure} />
      <ul class="plain-list">
        {result?.entries.map((entry) => {
          const usable = withSummaries.has(entry.sessionId);
          const reason = `no-summary-${entry.sessionId}`;
          return (
            <li key={entry.sessionId} class="control">
              <span>{entry.title}</span>
              <button
                type="button"
                class="pick-meeting-record"
                data-session-id={entry.sessionId}
                disabled={!usable}
                aria-describedby={usable ? undefined : reason}
                onClick={() => void onPick(entry.sessionId).then((added) => added && onClose())}
              >
                {t.add}
              </button>
              {!usable && (
                <span id={reason} class="hint-text">
                  {t.noMeetingRecord}
                </span>
              )}
            </li>
          );
        })}
      </ul>
      <nav class="control" aria-label={t.addMeetingRecord}>
        <button type="button" disabled={query.page === 0} onClick={() => setQuery({ ...query, page: query.page - 1 })}>{t.previous}</button>
        <button type="button" disabled={!result?.hasMore} onClick={() => setQuery({ ...query, page: query.page + 1 })}>{t.next}</button>
      </nav>
    </div>
  );
}
