import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type { SpeakerV1, TranscriptDataEvent, TranscriptInstanceKeyView } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { newestOnly } from "../../newest_only";
import { useTranscriberState } from "../../use_transcriber_state";
import { DeviceBanners, LlmFailureBanner, UnfinishedRecordingBanner } from "./Banners";
import { ExportDialog } from "./ExportDialog";
import { RecordingControls, useInstanceState } from "./RecordingControls";
import { useSessionClose } from "./session_closes";
import { SessionProgress } from "./SessionProgress";
import { SetupPanel } from "./SetupPanel";
import { SpeakerList } from "./SpeakerList";
import { SummaryPane } from "./SummaryPane";
import { sameKey, TRANSCRIPT_DATA_EVENT } from "./transcript_feed";
import { TranscriptView } from "./TranscriptView";

function useSpeakers(key: TranscriptInstanceKeyView) {
  const { ipc } = useServices();
  const [speakers, setSpeakers] = useState<SpeakerV1[]>([]);
  const [error, setError] = useState<string | null>(null);
  // Reads overlap when rows arrive quickly; only the latest one started may show its answer.
  const begin = useRef(newestOnly()).current;
  const reload = useCallback(async () => {
    const read = begin();
    try {
      const answer = (await ipc.invoke("transcript_instance_get_all_speakers", { key })) as SpeakerV1[];
      if (!read.isNewest()) return;
      setSpeakers(answer);
      setError(null);
    } catch (rejection) {
      if (read.isNewest()) setError(errorText(rejection));
    }
  }, [ipc, key.idx, key.version]);
  // A new row may bring a speaker the session had not seen.
  useEvent(TRANSCRIPT_DATA_EVENT, ({ payload }) => {
    if (sameKey((payload as TranscriptDataEvent).key, key)) void reload();
  });
  useEffect(() => void reload(), [reload]);
  return { speakers, error, reload };
}

// The open session; `onClosed` once it is closed, by this page's 閉じる (also one asked for
// before the page was shown again) or otherwise: a closed session is not asked about again.
function LiveSession({ instanceKey: key, onClosed }: { instanceKey: TranscriptInstanceKeyView; onClosed(): void }) {
  const { ipc } = useServices();
  const instance = useInstanceState(key);
  const closed = useSessionClose(key).closed || instance.state === "Closed";
  useEffect(() => {
    if (closed) onClosed();
  }, [closed]);
  const speakers = useSpeakers(key);
  const transcriber = useTranscriberState();
  const [exporting, setExporting] = useState(false);
  const { failure, attempt } = useAttempt();
  const openFolder = () => attempt(() => ipc.invoke("transcript_instance_open_save_directory", { key }));
  return (
    <>
      <UnfinishedRecordingBanner instanceKey={key} />
      <DeviceBanners />
      <LlmFailureBanner instanceKey={key} />
      <RecordingControls instanceKey={key} state={instance.state} transcriber={transcriber} />
      <SessionProgress instanceKey={key} state={instance.state} transcriber={transcriber} />
      <div class="control">
        <button type="button" id="open-export" onClick={() => setExporting(true)}>
          {ja.transcript.export}
        </button>
        <button type="button" id="open-session-folder" onClick={() => void openFolder()}>
          {ja.transcript.openFolder}
        </button>
      </div>
      <ErrorText id="session-error" text={failure ?? instance.error ?? speakers.error} />
      <div class="session-panes">
        <TranscriptView instanceKey={key} speakers={speakers.speakers} onSpeakersChanged={() => void speakers.reload()} />
        <div>
          <SpeakerList instanceKey={key} speakers={speakers.speakers} onChanged={() => void speakers.reload()} />
          <SummaryPane instanceKey={key} />
        </div>
      </div>
      {exporting && <ExportDialog instanceKey={key} onClose={() => setExporting(false)} />}
    </>
  );
}

// The recording page: the set-up while no session is open, else the open session. A session
// still open when the page is shown again (after moving to another page) is taken up.
export function TranscriptPage() {
  const { ipc } = useServices();
  const [key, setKey] = useState<TranscriptInstanceKeyView | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    ipc.invoke("get_transcript_instances").then(
      (keys) => {
        const open = keys as TranscriptInstanceKeyView[];
        if (open.length > 0) setKey((current) => current ?? open[open.length - 1]!);
      },
      (rejection) => setFailure(errorText(rejection)),
    );
  }, [ipc]);
  return (
    <section aria-labelledby="page-title">
      <h1 id="page-title" tabIndex={-1}>
        {ja.pages.transcript}
      </h1>
      <ErrorText id="instances-error" text={failure} />
      {key === null ? (
        <SetupPanel onStarted={setKey} />
      ) : (
        <LiveSession key={`${key.idx}:${key.version}`} instanceKey={key} onClosed={() => setKey(null)} />
      )}
    </section>
  );
}
