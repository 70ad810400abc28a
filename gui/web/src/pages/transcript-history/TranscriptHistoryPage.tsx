import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { browserTimer } from "../../closing";
import { ErrorText } from "../../components/ErrorText";
import { LabelledValues } from "../../components/LabelledValues";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  TranscriptHistoryEntryView,
  TranscriptInstanceKeyView,
  TranscriptHistorySearchResult,
  TranscriptHistoryStatisticsView,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { markUnfinished } from "../transcript/unfinished_sessions";
import { DeleteDialog } from "./DeleteDialog";
import { HistoryFilterForm } from "./HistoryFilterForm";
import { HistoryRow, type RowActions } from "./HistoryRow";
import { buildQuery, type HistoryFilters, NO_FILTERS, PAGE_SIZE } from "./history_query";
import { SearchPanel } from "./SearchPanel";
import { completionRateText } from "./statistics_text";
import { UpdateThrottle } from "./update_throttle";

const t = ja.history;

export const HISTORY_UPDATED_EVENT = "transcript-history-updated-event";
// Where a restored session is shown: the transcript page takes up the open session it finds.
export const SESSION_VIEW_HASH = "#/app/transcript";

function Statistics({ stats }: { stats: TranscriptHistoryStatisticsView | null }) {
  if (stats === null) return null;
  const items: [string, string | number][] = [
    [t.totalSessions, stats.totalSessions],
    [t.completedSessions, stats.completedSessions],
    [t.completionRate, completionRateText(stats.completionRate)],
    [t.totalDuration, stats.totalDurationDisplay],
    [t.averageDuration, stats.averageDurationDisplay],
    [t.totalSpeakers, stats.totalSpeakers],
    [t.averageSpeakers, stats.averageSpeakers.toFixed(1)],
    [t.totalFileSize, stats.totalFileSizeDisplay],
  ];
  return (
    <LabelledValues
      rows={items}
      id="history-statistics"
      className="history-statistics"
      label={t.statistics}
    />
  );
}


export function TranscriptHistoryPage() {
  const { ipc } = useServices();
  const [filters, setFilters] = useState<HistoryFilters>(NO_FILTERS);
  const [page, setPage] = useState(0);
  const [list, setList] = useState<TranscriptHistorySearchResult | null>(null);
  const [stats, setStats] = useState<TranscriptHistoryStatisticsView | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const { failure, attempt: attemptAction } = useAttempt();
  const [notice, setNotice] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<TranscriptHistoryEntryView | null>(null);
  // The page and filters shown, for reloads that an update event starts.
  const shown = useRef({ filters, page });
  shown.current = { filters, page };
  const loads = useRef(0);

  const load = useCallback(async () => {
    const { filters, page } = shown.current;
    const id = ++loads.current;
    setLoading(true);
    try {
      const [nextList, nextStats] = await Promise.all([
        ipc.invoke("transcript_get_history_list", { query: buildQuery(filters, page) }),
        ipc.invoke("transcript_get_history_statistics"),
      ]);
      if (id !== loads.current) return;
      const result = nextList as TranscriptHistorySearchResult;
      // A page emptied by deletions gives way to the last page that still has rows.
      if (result.entries.length === 0 && page > 0 && result.totalCount > 0) {
        setPage(Math.floor((result.totalCount - 1) / PAGE_SIZE));
      }
      setList(result);
      setStats(nextStats as TranscriptHistoryStatisticsView);
      setLoadFailure(null);
    } catch (rejection) {
      if (id === loads.current) setLoadFailure(errorText(rejection));
    } finally {
      if (id === loads.current) setLoading(false);
    }
  }, [ipc]);

  const throttle = useMemo(() => new UpdateThrottle(browserTimer, () => void load()), [load]);
  useEffect(() => () => throttle.stop(), [throttle]);
  // Subscribed before loading: a change that lands in between is not lost.
  useEvent(HISTORY_UPDATED_EVENT, () => throttle.notify());
  useEffect(() => void load(), [load, filters, page]);

  // A command whose failure is shown above the list; answers whether it succeeded.
  const attempt = (run: () => Promise<unknown>, done?: string): Promise<boolean> =>
    attemptAction(async () => {
      await run();
      setNotice(done ?? null);
    });

  const actions: RowActions = {
    open: (entry) =>
      void attempt(async () => {
        const key = (await ipc.invoke("transcript_restore_transcript_session", { sessionId: entry.sessionId })) as TranscriptInstanceKeyView;
        if (!entry.isFinished) markUnfinished(window.sessionStorage, key);
        window.location.hash = SESSION_VIEW_HASH;
      }),
    rename: async (entry, title) => {
      const saved = await attempt(() =>
        ipc.invoke("transcript_update_history_title", { sessionId: entry.sessionId, newTitle: title }),
      );
      if (saved) await load();
      return saved;
    },
    openFolder: (entry) => void attempt(() => ipc.invoke("transcript_open_session_folder", { sessionId: entry.sessionId })),
    regenerateSummary: (entry) =>
      void attempt(
        () => ipc.invoke("transcript_regenerate_final_summary_by_session_id", { sessionId: entry.sessionId }),
        t.regenerating,
      ),
    askDelete: setDeleting,
  };

  const remove = async (entry: TranscriptHistoryEntryView, deleteFiles: boolean) => {
    setDeleting(null);
    await attempt(() => ipc.invoke("transcript_delete_history", { sessionId: entry.sessionId, deleteFiles }));
    await load();
  };

  const entries = list?.entries ?? [];
  const total = list?.totalCount ?? 0;
  return (
    <section aria-labelledby="page-title" class="history-page">
      <h1 id="page-title" tabIndex={-1}>
        {ja.pages.transcriptHistory}
      </h1>
      <details class="history-menu">
        <summary>{t.more}</summary>
        <button
          type="button"
          id="optimize-database"
          onClick={() => void attempt(() => ipc.invoke("transcript_optimize_history_database"), t.optimized)}
        >
          {t.optimize}
        </button>
      </details>
      <Statistics stats={stats} />
      <HistoryFilterForm
        onApply={(next) => {
          setFilters(next);
          setPage(0);
        }}
      />
      <ErrorText id="history-error" text={failure} />
      {notice !== null && (
        <p id="history-notice" role="status">
          {notice}
        </p>
      )}
      {loadFailure !== null && <ErrorText id="history-load-error" text={`${t.loadFailed}: ${loadFailure}`} />}
      <div id="history-list" aria-busy={loading ? "true" : "false"}>
        {list === null && loadFailure !== null ? (
          <p id="history-empty">{t.loadFailed}</p>
        ) : list !== null && entries.length === 0 ? (
          <p id="history-empty">{stats?.totalSessions === 0 ? t.empty : t.noMatches}</p>
        ) : (
          <table class="history-table">
            <caption>{t.sessions}</caption>
            <thead>
              <tr>
                <th scope="col">{t.title}</th>
                <th scope="col">{t.createdAt}</th>
                <th scope="col">{t.duration}</th>
                <th scope="col">{t.speakers}</th>
                <th scope="col">{t.segments}</th>
                <th scope="col">{t.size}</th>
                <th scope="col">{t.state}</th>
                <th scope="col">{t.participant}</th>
                <th scope="col">{t.tag}</th>
                <th scope="col">{t.actions}</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((entry) => (
                <HistoryRow key={entry.sessionId} entry={entry} actions={actions} />
              ))}
            </tbody>
          </table>
        )}
      </div>
      <nav class="control history-paging" aria-label={t.sessions}>
        <button type="button" id="history-prev" disabled={page === 0} onClick={() => setPage(page - 1)}>
          {t.previous}
        </button>
        <span id="history-page-info">
          {total === 0 ? "" : t.pageInfo(page * PAGE_SIZE + 1, page * PAGE_SIZE + entries.length, total)}
        </span>
        <button type="button" id="history-next" disabled={!list?.hasMore} onClick={() => setPage(page + 1)}>
          {t.next}
        </button>
      </nav>
      <SearchPanel />
      {deleting !== null && (
        <DeleteDialog entry={deleting} onConfirm={(files) => void remove(deleting, files)} onCancel={() => setDeleting(null)} />
      )}
    </section>
  );
}
