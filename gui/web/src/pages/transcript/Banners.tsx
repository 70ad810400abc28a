import { useEffect, useState } from "preact/hooks";
import { useAttempt } from "../../attempt";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  AIModelType,
  AudioDeviceInfo,
  DeviceConnection,
  TranscriptAudioPipelineKeyView,
  TranscriptInstanceKeyView,
  TranscriptLlmFailureEvent,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { modelLabel } from "../ai-models/model_labels";
import { deviceNameText } from "./device_names";
import { sameKey } from "./transcript_feed";
import { isUnfinished } from "./unfinished_sessions";

export const DEVICE_CONNECTION_EVENT = "transcript-device-connection-event";
export const LLM_FAILURE_EVENT = "transcript-llm-failure-event";

interface Disconnected {
  id: number;
  pipeline: TranscriptAudioPipelineKeyView;
  name: string;
}

// A capture device that went away, with the devices its pipeline can be moved to.
function DisconnectedDevice({ device, onDone }: { device: Disconnected; onDone(): void }) {
  const { ipc } = useServices();
  const [candidates, setCandidates] = useState<string[] | null>(null);
  const [chosen, setChosen] = useState(0);
  const { failure, attempt } = useAttempt();
  const list = () => attempt(async () => setCandidates((await ipc.invoke("list_reconnect_devices")) as string[]));
  const assign = () =>
    attempt(async () => {
      await ipc.invoke("transcript_pipeline_assign_new_device", { key: device.pipeline, device: chosen });
      onDone();
    });
  return (
    <div class="banner" role="alert" id={`disconnected-${device.id}`}>
      <p>
        {ja.transcript.disconnected}: {deviceNameText(device.name)}
      </p>
      <div class="control">
        {candidates === null ? (
          <button type="button" onClick={() => void list()}>
            {ja.transcript.reconnectTo}
          </button>
        ) : (
          <>
            <select aria-label={ja.transcript.reconnectTo} value={String(chosen)} onChange={(e) => setChosen(Number(e.currentTarget.value))}>
              {candidates.map((name, index) => (
                <option key={index} value={String(index)}>
                  {name}
                </option>
              ))}
            </select>
            <button type="button" disabled={candidates.length === 0} onClick={() => void assign()}>
              {ja.transcript.reconnect}
            </button>
          </>
        )}
      </div>
      <ErrorText id={`disconnected-${device.id}-error`} text={failure} />
    </div>
  );
}

export function DeviceBanners() {
  const [devices, setDevices] = useState<Disconnected[]>([]);
  useEvent(DEVICE_CONNECTION_EVENT, ({ payload }) => {
    const connection = payload as DeviceConnection;
    if ("Disconnected" in connection) {
      const { id, key, deviceInfo } = connection.Disconnected;
      setDevices((list) => [...list.filter((d) => d.id !== id), { id, pipeline: key, name: deviceInfo.name }]);
    } else {
      setDevices((list) => list.filter((d) => d.id !== connection.Reconnected.id));
    }
  });
  return (
    <>
      {devices.map((device) => (
        <DisconnectedDevice key={device.id} device={device} onDone={() => setDevices((list) => list.filter((d) => d.id !== device.id))} />
      ))}
    </>
  );
}

// The LLM tasks of this session that stopped for good: go on without them, or try them again.
export function LlmFailureBanner({ instanceKey }: { instanceKey: TranscriptInstanceKeyView }) {
  const { ipc } = useServices();
  const [failures, setFailures] = useState<TranscriptLlmFailureEvent[]>([]);
  // A restart lasts at least one model recovery: neither answer is offered again meanwhile.
  const [busy, setBusy] = useState(false);
  const { failure, attempt } = useAttempt();
  useEvent(LLM_FAILURE_EVENT, ({ payload }) => {
    const event = payload as TranscriptLlmFailureEvent;
    if (sameKey(event.instanceKey, instanceKey)) setFailures((list) => [...list.filter((f) => f.failedTask !== event.failedTask), event]);
  });
  if (failures.length === 0) return null;
  const answer = (cmd: string, args: Record<string, unknown>) => {
    setBusy(true);
    return attempt(async () => {
      await ipc.invoke(cmd, args);
      setFailures([]);
    }).then(() => setBusy(false));
  };
  const models = [...new Set(failures.map((f) => f.model))] as AIModelType[];
  return (
    <div class="banner" role="alert" id="llm-failure">
      {failures.map((f) => (
        <p key={f.failedTask}>
          {ja.transcript.llmFailed(ja.transcript.llmTasks[f.failedTask] ?? f.failedTask, modelLabel(f.model))}: {errorText(f.error)}
        </p>
      ))}
      <div class="control">
        <button type="button" id="llm-continue" disabled={busy} onClick={() => void answer("transcript_continue_without_llm_postprocess", { instanceKey })}>
          {ja.transcript.continueWithoutLlm}
        </button>
        <button type="button" id="llm-retry" disabled={busy} onClick={() => void answer("transcript_restart_llm_postprocess", { instanceKey, failedModels: models })}>
          {ja.transcript.retryLlm}
        </button>
      </div>
      <ErrorText id="llm-failure-error" text={failure} />
    </div>
  );
}

// A session reopened from the history whose recording ended unexpectedly: it says so, and names
// where the audio each input kept lies, each input named as the page names it elsewhere.
export function UnfinishedRecordingBanner({ instanceKey }: { instanceKey: TranscriptInstanceKeyView }) {
  const { ipc } = useServices();
  const unfinished = isUnfinished(window.sessionStorage, instanceKey);
  const [kept, setKept] = useState<{ device: string; file: string }[] | null>(null);
  const { failure, attempt } = useAttempt();
  useEffect(() => {
    if (!unfinished) return;
    void attempt(async () => {
      const devices = (await ipc.invoke("transcript_instance_get_audio_devices", { key: instanceKey })) as AudioDeviceInfo[];
      const found: { device: string; file: string }[] = [];
      for (const [deviceId, device] of devices.entries()) {
        const path = (await ipc.invoke("transcript_instance_get_audio_recording_path", { key: instanceKey, deviceId })) as string | null;
        if (path !== null) found.push({ device: deviceNameText(device.name), file: path });
      }
      setKept(found);
    });
  }, [ipc, unfinished, instanceKey.idx, instanceKey.version]);
  if (!unfinished) return null;
  return (
    <div class="banner" role="status" id="recording-ended-unexpectedly">
      <p>{ja.transcript.endedUnexpectedly}</p>
      {kept !== null && kept.length === 0 && <p>{ja.transcript.noKeptAudio}</p>}
      {kept !== null && kept.length > 0 && (
        <ul id="kept-audio" aria-label={ja.transcript.keptAudio}>
          {kept.map(({ device, file }) => (
            <li key={device + file}>
              {device}: {file}
            </li>
          ))}
        </ul>
      )}
      <ErrorText id="kept-audio-error" text={failure} />
    </div>
  );
}
