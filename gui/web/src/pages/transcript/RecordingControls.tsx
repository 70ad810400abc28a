import { useEffect, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  AudioPipelineStatus,
  TranscriptInstanceKeyView,
  TranscriptInstanceState,
  TranscriptInstanceStateEvent,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { stopRecording } from "./recording";
import { sameKey } from "./transcript_feed";

export const INSTANCE_STATE_EVENT = "transcript-instance-state-event";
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

function LevelMeters() {
  const [pipelines, setPipelines] = useState<AudioPipelineStatus[]>([]);
  useEvent(PIPELINE_STATUS_EVENT, ({ payload }) => {
    const status = payload as AudioPipelineStatus;
    setPipelines((list) => [...list.filter((p) => p.deviceId !== status.deviceId), status].sort((a, b) => a.deviceId - b.deviceId));
  });
  if (pipelines.length === 0) return null;
  return (
    <ul id="level-meters" class="level-meters">
      {pipelines.map((p) => (
        <li key={p.deviceId} class="control">
          <span>{p.name}</span>
          <meter aria-label={`${ja.transcript.level}: ${p.name}`} min={-60} max={0} low={-40} high={-6} value={Math.max(p.nowVolumeDb, -60)} />
        </li>
      ))}
    </ul>
  );
}

// Start/pause/stop of the running recording, then closing the session. `onClosed` is called
// once the session is finalised.
export function RecordingControls(props: {
  instanceKey: TranscriptInstanceKeyView;
  state: TranscriptInstanceState | null;
  onClosed(): void;
}) {
  const { ipc } = useServices();
  const key = props.instanceKey;
  const [paused, setPaused] = useState(false);
  const [stopped, setStopped] = useState(false);
  const [busy, setBusy] = useState(false);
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
  // A session whose input ran out finishes by itself; it is still stopped through 停止, which
  // starts its post-processing.
  const ended = stopped || props.state === "Finished" || props.state === "Closed";
  const stoppable = !stopped && props.state !== "Stopping" && props.state !== "Closed";
  const capturing = stoppable && props.state !== "Finished";

  return (
    <div class="recording-controls">
      <p id="instance-state" aria-live="polite">
        {ja.status}: {props.state === null ? ja.loading : (ja.transcript.state[props.state] ?? props.state)}
        {paused && capturing ? ` (${ja.transcript.pause})` : ""}
      </p>
      <div class="control">
        {capturing && !paused && (
          <button type="button" id="pause-recording" disabled={busy} onClick={() => void run(() => ipc.invoke("engine_pause_capture")).then((ok) => ok && setPaused(true))}>
            {ja.transcript.pause}
          </button>
        )}
        {capturing && paused && (
          <button type="button" id="resume-recording" disabled={busy} onClick={() => void run(() => ipc.invoke("engine_restart_capture")).then((ok) => ok && setPaused(false))}>
            {ja.transcript.resume}
          </button>
        )}
        {stoppable && (
          <button type="button" id="stop-recording" disabled={busy} onClick={() => void run(() => stopRecording(ipc, key)).then((ok) => ok && setStopped(true))}>
            {ja.transcript.stop}
          </button>
        )}
        {props.state === "Stopping" && (
          <button type="button" id="cancel-remaining" onClick={() => void run(() => ipc.invoke("transcript_pipeline_force_cancel_transcribe"))}>
            {ja.transcript.cancelRemaining}
          </button>
        )}
        {ended && (
          <button
            type="button"
            id="close-session"
            disabled={busy}
            onClick={() => void run(() => ipc.invoke("transcript_instance_finalize", { key })).then((ok) => ok && props.onClosed())}
          >
            {ja.transcript.close}
          </button>
        )}
        {capturing && (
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
      <ErrorText id="recording-error" text={failure} />
      {capturing && <LevelMeters />}
    </div>
  );
}
