import { useEffect, useRef, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  AudioDeviceInfo,
  AudioPipelineStatus,
  TranscriberState,
  TranscriptInstanceKeyView,
  TranscriptInstanceState,
  TranscriptInstanceStateEvent,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { clockText } from "../../time_text";
import { deviceNameText } from "./device_names";
import { withStatuses } from "./pipeline_statuses";
import { type ClosingWait, closingWait, dropPendingWork, INSTANCE_STATE_EVENT, sessionControls, stopRecording } from "./recording";
import { type CaptureReport, captureReports, elapsedSeconds } from "./recording_elapsed";
import { useSessionClose } from "./session_closes";
import { sameKey } from "./transcript_feed";
export const PIPELINE_STATUS_EVENT = "transcript-pipeline-status-event";

// The instance's run state: read on mount, then followed through its events.
export function useInstanceState(key: TranscriptInstanceKeyView) {
  const { ipc } = useServices();
  const [state, setState] = useState<TranscriptInstanceState | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEvent(INSTANCE_STATE_EVENT, ({ payload }) => {
    const event = payload as TranscriptInstanceStateEvent;
    if (sameKey(event.instanceKey, key)) setState(event.state);
  });
  useEffect(() => {
    ipc.invoke("transcript_instance_get_state", { key }).then(
      (answer) => setState((current) => current ?? (answer as TranscriptInstanceState)),
      (rejection) => setError(errorText(rejection)),
    );
  }, [ipc, key.idx, key.version]);
  return { state, error };
}

// The statuses of the session's pipelines, one per device: read from the engine on mount, as a
// page shown again has missed their events (a paused or finished pipeline sends no more), then
// followed through the events, which win over the read.
function usePipelineStatuses() {
  const { ipc } = useServices();
  const [pipelines, setPipelines] = useState<AudioPipelineStatus[]>([]);
  useEvent(PIPELINE_STATUS_EVENT, ({ payload }) => setPipelines((list) => withStatuses(list, [payload as AudioPipelineStatus])));
  useEffect(() => {
    ipc.invoke("transcript_pipeline_get_statuses").then(
      (answer) => setPipelines((list) => withStatuses(answer as AudioPipelineStatus[], list)),
      // Without the read the events still tell what changes.
      () => undefined,
    );
  }, [ipc]);
  return pipelines;
}

// The positions of the session's inputs that are audio files; null until the back end has said.
function useFileInputs(key: TranscriptInstanceKeyView): ReadonlySet<number> | null {
  const { ipc } = useServices();
  const [files, setFiles] = useState<ReadonlySet<number> | null>(null);
  useEffect(() => {
    ipc.invoke("transcript_instance_get_audio_devices", { key }).then(
      (devices) => setFiles(new Set((devices as AudioDeviceInfo[]).flatMap((d, i) => (d.deviceType === "File" ? [i] : [])))),
      // Without the list every input keeps its meter and counts as live.
      () => setFiles(new Set()),
    );
  }, [ipc, key.idx, key.version]);
  return files;
}

// How often the elapsed time is drawn again while an input captures, between its statuses.
const ELAPSED_REDRAW_MS = 500;

// The elapsed time of a recording from live inputs: the audio they captured, as their statuses
// tell it, running on between two statuses while they capture and standing still while paused.
function RecordingElapsed({ pipelines, files }: { pipelines: AudioPipelineStatus[]; files: ReadonlySet<number> }) {
  const reports = useRef<Map<number, CaptureReport>>(new Map());
  reports.current = captureReports(reports.current, pipelines, files, Date.now());
  const capturing = [...reports.current.values()].some((report) => report.capturing);
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!capturing) return;
    const timer = window.setInterval(() => redraw((n) => n + 1), ELAPSED_REDRAW_MS);
    return () => window.clearInterval(timer);
  }, [capturing]);
  const seconds = elapsedSeconds(reports.current.values(), Date.now());
  if (seconds === null) return null;
  return (
    <p id="recording-elapsed" class="progress-text">
      {ja.transcript.recordingElapsed(clockText(seconds))}
    </p>
  );
}

// A file is read far faster than it plays: its level would flash for that moment and then sit
// at silence, so a file input says it has no meter instead.
function LevelMeters({ pipelines, files }: { pipelines: AudioPipelineStatus[]; files: ReadonlySet<number> | null }) {
  if (pipelines.length === 0) return null;
  return (
    <ul id="level-meters" class="level-meters">
      {pipelines.map((p) => (
        <li key={p.deviceId} class="control">
          <span>{deviceNameText(p.name)}</span>
          {files?.has(p.deviceId) ? (
            <span class="file-level-note hint-text">{ja.transcript.noFileLevel}</span>
          ) : (
            <meter aria-label={`${ja.transcript.level}: ${deviceNameText(p.name)}`} min={-60} max={0} low={-40} high={-6} value={Math.max(p.nowVolumeDb, -60)} />
          )}
        </li>
      ))}
    </ul>
  );
}

function waitText(wait: NonNullable<ClosingWait>): string {
  return wait.kind === "transcription" ? ja.transcript.waitingForTranscription(wait.left) : ja.transcript.waitingForPostprocess;
}

// Pause/resume/stop of a session whose pipelines live, then closing the session; what is
// offered follows the state the back end reports (`sessionControls`). Closing waits for the
// audio still queued and for the LLM tasks, and says which, also on a page shown again while
// it waits.
export function RecordingControls(props: {
  instanceKey: TranscriptInstanceKeyView;
  state: TranscriptInstanceState | null;
  transcriber: TranscriberState | null;
}) {
  const { ipc } = useServices();
  const key = props.instanceKey;
  const pipelines = usePipelineStatuses();
  const files = useFileInputs(key);
  const [stopped, setStopped] = useState(false);
  const [busy, setBusy] = useState(false);
  const closing = useSessionClose(key);
  const { failure, setFailure, attempt } = useAttempt();
  const [noiseReduction, setNoiseReduction] = useState<boolean | undefined>(undefined);
  useEffect(() => {
    ipc.invoke("settings_is_audio_preprocessing_enabled").then(
      (enabled) => setNoiseReduction(enabled === true),
      (rejection) => setFailure(errorText(rejection)),
    );
  }, [ipc]);

  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      return await attempt(action);
    } finally {
      setBusy(false);
    }
  };
  const { live, paused, cancelRemaining, close } = sessionControls(props.state, pipelines, stopped, props.transcriber);
  const wait = closing.closing ? closingWait(props.state, props.transcriber) : null;
  // Until the engine has told the pipelines' capture, 一時停止 and 再開 are both offered.
  const captureUnknown = live && pipelines.length === 0;

  return (
    <div class="recording-controls">
      <p id="instance-state" aria-live="polite">
        {ja.status}: {props.state === null ? ja.loading : (ja.transcript.state[props.state] ?? props.state)}
        {paused ? ` (${ja.transcript.pause})` : ""}
        {wait !== null ? ` (${waitText(wait)})` : ""}
      </p>
      {live && files !== null && <RecordingElapsed pipelines={pipelines} files={files} />}
      <div class="control">
        {live && !paused && (
          <button type="button" id="pause-recording" disabled={busy} onClick={() => void run(() => ipc.invoke("engine_pause_capture"))}>
            {ja.transcript.pause}
          </button>
        )}
        {live && (paused || captureUnknown) && (
          <button type="button" id="resume-recording" disabled={busy} onClick={() => void run(() => ipc.invoke("engine_restart_capture"))}>
            {ja.transcript.resume}
          </button>
        )}
        {live && (
          <button type="button" id="stop-recording" disabled={busy} onClick={() => void run(() => stopRecording(ipc, key)).then((ok) => ok && setStopped(true))}>
            {ja.transcript.stop}
          </button>
        )}
        {cancelRemaining && (
          <button type="button" id="cancel-remaining" onClick={() => void run(() => ipc.invoke("transcript_pipeline_force_cancel_transcribe"))}>
            {ja.transcript.cancelRemaining}
          </button>
        )}
        {close && (
          <button
            type="button"
            id="close-session"
            disabled={busy || closing.closing}
            onClick={() => void closing.close()}
          >
            {ja.transcript.close}
          </button>
        )}
        {wait !== null && (
          // Dropping what is left ends the wait.
          <>
            <button type="button" id="close-without-waiting" aria-describedby="close-drops" onClick={() => void attempt(() => dropPendingWork(ipc, key))}>
              {ja.transcript.closeWithoutWaiting}
            </button>
            <span id="close-drops" class="hint-text">
              {wait.kind === "transcription" ? ja.transcript.dropsTranscription : ja.transcript.dropsPostprocess}
            </span>
          </>
        )}
        {live && (
          <label>
            <input
              type="checkbox"
              id="noise-reduction-live"
              checked={noiseReduction === true}
              disabled={noiseReduction === undefined}
              onChange={(event) => {
                const enabled = event.currentTarget.checked;
                void run(() => ipc.invoke("transcript_pipeline_set_audio_preprocessing_enabled", { enabled })).then((ok) =>
                  setNoiseReduction(ok ? enabled : !enabled),
                );
              }}
            />
            {ja.transcript.noiseReduction}
          </label>
        )}
      </div>
      <ErrorText id="recording-error" text={failure ?? closing.failure} />
      {live && <LevelMeters pipelines={pipelines} files={files} />}
    </div>
  );
}
