import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import type {
  IngestLoadReport,
  RagChat,
  RagIngestProgressEvent,
  RagSource,
  RagSourcesListResponse,
  RagSourceType,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { applyProgress, INGEST_PROGRESS_EVENT, progressBar, type SourceProgress } from "./ingest_progress";
import { MeetingRecordPicker } from "./MeetingRecordPicker";
import { SourceChoices } from "./source_choices";

const t = ja.rag;
const FILTER_TYPES: RagSourceType[] = ["folder", "meetingRecord", "meetingRecordCollection"];
const REINDEXABLE = new Set<RagSourceType>(FILTER_TYPES);

interface SourceFilters {
  type: RagSourceType | null;
  pinnedOnly: boolean;
  search: string;
}

function folderName(path: string): string {
  return path.replace(/\/+$/, "").split("/").pop() || path;
}

function Report({ report }: { report: IngestLoadReport | null }) {
  if (report === null) return <p class="ingest-report">{t.noReport}</p>;
  const issues = [...report.failedFiles, ...report.skippedFiles];
  return (
    <div class="ingest-report">
      <p>{t.reportSummary(report.totalFiles, report.indexedFiles, report.skippedFiles.length, report.failedFiles.length)}</p>
      <ul>
        {issues.map((issue) => (
          <li key={issue.path}>
            {issue.path}: {issue.message || issue.reason}
          </li>
        ))}
      </ul>
    </div>
  );
}

// Why the source's last job ended in an error: a sentence, and the back end's own text beneath.
function JobFailure({ source }: { source: RagSource }) {
  return (
    <div id={`source-${source.id}-failure`} class="job-failure" role="status">
      <p>{source.ingestError === null ? t.ingestFailed : t.ingestFailedBecause}</p>
      {source.ingestError !== null && <p class="failure-detail">{source.ingestError}</p>}
    </div>
  );
}

function SourceRow(props: {
  source: RagSource;
  progress: SourceProgress | undefined;
  // Whether the open chat uses the source; null when no chat is open.
  used: boolean | null;
  onToggle(used: boolean): void;
  onChanged(): void;
  onDeleted(): void;
}) {
  const { source, progress, used } = props;
  const { ipc } = useServices();
  const { failure, attempt } = useAttempt();
  const [report, setReport] = useState<IngestLoadReport | null | undefined>(undefined);
  const run = (cmd: string) => void attempt(() => ipc.invoke(cmd, { sourceId: source.id }).then(props.onChanged));
  const status = source.ingestStatus;
  const indexing = progress !== undefined || status === "indexing";
  const remove = () =>
    void attempt(async () => {
      const confirmed = await ipc.invoke("plugin:dialog|ask", { message: t.deleteSourceConfirm, title: source.name, kind: "warning" });
      if (confirmed !== true) return;
      await ipc.invoke("rag_sources_delete", { sourceId: source.id });
      props.onDeleted();
    });
  const toggleReport = () =>
    report !== undefined
      ? setReport(undefined)
      : void attempt(async () => setReport((await ipc.invoke("rag_sources_ingest_report", { sourceId: source.id })) as IngestLoadReport | null));
  return (
    <li class="source-row" data-source-id={source.id} data-status={status ?? ""}>
      <div class="control">
        {used !== null && (
          <label class="use-source-label">
            <input type="checkbox" class="use-source" checked={used} onChange={(e) => props.onToggle(e.currentTarget.checked)} />
            {t.chatUses}
          </label>
        )}
        <span class="source-name">{source.name}</span>
        <span class="badge">{t.sourceTypes[source.type] ?? source.type}</span>
        <span class="source-status">{status === null ? "" : (t.statuses[status] ?? status)}</span>
        {source.needsReindex && <span class="badge">{t.needsReindex}</span>}
      </div>
      {indexing && (
        <div class="job-progress" role="status">
          <progress class="source-progress" aria-label={`${source.name} ${t.statuses.indexing}`} {...progressBar(progress)} />
          <span>
            {progress === undefined ? "" : `${t.phases[progress.phase] ?? progress.phase} ${progress.total === 0 ? "" : `${progress.done} / ${progress.total}`}`}
          </span>
        </div>
      )}
      <div class="control">
        <button type="button" class="pin-source" onClick={() => void attempt(() => ipc.invoke("rag_sources_set_pin", { sourceId: source.id, pinned: !source.pinned }).then(props.onChanged))}>
          {source.pinned ? t.unpin : t.pin}
        </button>
        {REINDEXABLE.has(source.type) && !indexing && (
          <button type="button" class="reindex-source" onClick={() => run("rag_sources_reindex")}>{t.reindex}</button>
        )}
        {source.type === "folder" && (
          <button type="button" class="source-report" aria-expanded={report !== undefined} onClick={toggleReport}>{t.report}</button>
        )}
        <button type="button" class="delete-source" onClick={remove}>{t.delete}</button>
      </div>
      {status === "error" && !indexing && <JobFailure source={source} />}
      <ErrorText id={`source-${source.id}-error`} text={failure} />
      {report !== undefined && <Report report={report} />}
    </li>
  );
}

// The sources with their ingestion, the ways to add one, and which of them the open chat uses.
// `openingId`: the chat being opened, shown by its title while `chat` is still being read.
export function SourcesPanel({
  chat,
  openingId,
  onChat,
  onLoaded,
}: {
  chat: RagChat | null;
  openingId: number | null;
  onChat(chat: RagChat): void;
  onLoaded(): void;
}) {
  const { ipc } = useServices();
  const [filters, setFilters] = useState<SourceFilters>({ type: null, pinnedOnly: false, search: "" });
  const [search, setSearch] = useState("");
  const [list, setList] = useState<RagSource[] | null>(null);
  const [running, setRunning] = useState<ReadonlyMap<number, SourceProgress>>(new Map());
  const [picking, setPicking] = useState(false);
  const load = useAttempt();
  const add = useAttempt();
  const use = useAttempt();
  // Which sources the open chat uses; its changes go one after another.
  const [, setRedraws] = useState(0);
  const shown = useRef({ chatId: chat?.id, openingId, onChat });
  shown.current = { chatId: chat?.id, openingId, onChat };
  // Sources ticked while the chat being opened is still read: they join it once it is open.
  const joining = useRef<{ chatId: number; sourceIds: number[] } | null>(null);
  const choices = useMemo(
    () =>
      chat &&
      new SourceChoices(
        ipc,
        chat,
        // An answer that arrives after another chat was opened is not handed on.
        (next) => next.id === shown.current.chatId && shown.current.onChat(next),
        () => setRedraws((n) => n + 1),
      ),
    [ipc, chat?.id],
  );
  if (chat !== null) choices?.follow(chat);
  const latestChoices = useRef(choices);
  latestChoices.current = choices;
  useEffect(() => {
    const waiting = joining.current;
    if (waiting === null || waiting.chatId !== (chat?.id ?? openingId)) joining.current = null;
    if (choices === null || waiting === null || waiting.chatId !== chat?.id) return;
    joining.current = null;
    for (const sourceId of waiting.sourceIds) void use.attempt(() => choices.set(sourceId, true));
  }, [choices, openingId]);

  const reload = useCallback(
    () =>
      load.attempt(async () => {
        const answer = (await ipc.invoke("rag_sources_list", {
          type: filters.type,
          pinned: filters.pinnedOnly ? true : null,
          search: filters.search.trim() === "" ? null : filters.search,
        })) as RagSourcesListResponse;
        setList(answer.sources);
      }),
    [ipc, filters],
  );
  const latest = useRef({ reload, running });
  latest.current.reload = reload;
  // Subscribed from the start: a job's events begin before the command that started it answers.
  useEvent(INGEST_PROGRESS_EVENT, ({ payload }) => {
    const outcome = applyProgress(latest.current.running, payload as RagIngestProgressEvent);
    latest.current.running = outcome.running;
    setRunning(outcome.running);
    if (outcome.reread) void latest.current.reload();
  });
  useEffect(() => void reload().then(onLoaded), [reload]);

  const toggle = (sourceId: number, used: boolean) => {
    const open = latestChoices.current;
    if (open !== null) {
      void use.attempt(() => open.set(sourceId, used));
      return;
    }
    const opening = shown.current.openingId;
    if (opening === null || !used) return;
    const waiting = joining.current?.chatId === opening ? joining.current.sourceIds : [];
    joining.current = { chatId: opening, sourceIds: [...waiting, sourceId] };
  };
  // A source added while a chat is open joins that chat.
  const create = (start: () => Promise<unknown>) => add.attempt(async () => {
    const created = (await start()) as RagSource | null | undefined;
    await reload();
    if (created) toggle(created.id, true);
  });
  const addFolder = () =>
    void create(async () => {
      const path = await ipc.invoke("plugin:dialog|open", { directory: true, title: t.chooseFolder });
      if (typeof path !== "string") return null;
      return ipc.invoke("rag_sources_create", { req: { name: folderName(path), type: "folder", path } });
    });

  return (
    <section class="rag-sources" aria-labelledby="rag-sources-title">
      <h2 id="rag-sources-title">{t.sources}</h2>
      <div class="control">
        <button type="button" id="add-folder-source" onClick={addFolder}>{t.addFolder}</button>
        <button type="button" id="add-meeting-record-source" aria-expanded={picking} onClick={() => setPicking(!picking)}>{t.addMeetingRecord}</button>
        <button type="button" id="add-all-meeting-records" onClick={() => void create(() => ipc.invoke("rag_sources_create_meeting_record_collection"))}>
          {t.addAllMeetingRecords}
        </button>
      </div>
      <ErrorText id="add-source-error" text={add.failure} />
      {picking && (
        <MeetingRecordPicker
          onClose={() => setPicking(false)}
          onPick={(sessionId) => create(() => ipc.invoke("rag_sources_create_meeting_record", { req: { transcriptHistoryId: sessionId, name: null } }))}
        />
      )}
      <form role="search" class="control" onSubmit={(event) => (event.preventDefault(), setFilters({ ...filters, search }))}>
        <select id="source-type-filter" aria-label={t.type} value={filters.type ?? ""} onChange={(e) => setFilters({ ...filters, type: (e.currentTarget.value || null) as RagSourceType | null })}>
          <option value="">{t.allTypes}</option>
          {FILTER_TYPES.map((type) => (
            <option key={type} value={type}>{t.sourceTypes[type]}</option>
          ))}
        </select>
        <label>
          <input type="checkbox" id="source-pinned-filter" checked={filters.pinnedOnly} onChange={(e) => setFilters({ ...filters, pinnedOnly: e.currentTarget.checked })} />
          {t.pinnedOnly}
        </label>
        <label for="source-search">{t.searchSources}</label>
        <input id="source-search" type="search" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      </form>
      <ErrorText id="sources-error" text={load.failure} />
      <ErrorText id="chat-sources-error" text={use.failure} />
      {list !== null && list.length === 0 && <p id="sources-empty">{t.noSources}</p>}
      <ul id="source-list" class="plain-list" aria-busy={choices?.busy ? "true" : "false"}>
        {list?.map((source) => (
          <SourceRow
            key={source.id}
            source={source}
            progress={running.get(source.id)}
            used={choices?.uses(source.id) ?? null}
            onToggle={(used) => toggle(source.id, used)}
            onChanged={() => void reload()}
            onDeleted={() => {
              latestChoices.current?.forget(source.id);
              void reload();
            }}
          />
        ))}
      </ul>
    </section>
  );
}
