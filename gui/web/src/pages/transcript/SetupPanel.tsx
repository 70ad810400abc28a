import { useCallback, useEffect, useState } from "preact/hooks";
import { ErrorText } from "../../components/ErrorText";
import { useEvent, useServices } from "../../context";
import { errorText } from "../../error_text";
import type {
  AIModelType,
  AudioDevice,
  AudioDeviceOutputType,
  SpeakerStoreMetadata,
  TranscriptInstanceKeyView,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import type { Ipc } from "../../ipc";
import { ROUTES } from "../../routes";
import { modelLabel } from "../ai-models/model_labels";
import { SelectSetting } from "../settings/fields";
import { TRANSCRIPTION_LANGUAGES } from "../settings/languages";
import { isFolderChosen, OutputFolder, useOutputFolder } from "../settings/RecordingTab";
import { useAnswer } from "../settings/setting";
import { type DeviceChoice, type DeviceKind, startRecording } from "./recording";
import { deviceNameText } from "./device_names";
import { type StartBlocker, startBlockers } from "./start_blockers";

const OUTPUT_TYPES: readonly { type: AudioDeviceOutputType; label: string }[] = [
  { type: "Audio", label: ja.transcript.record },
  { type: "Text", label: ja.transcript.transcribe },
];
const ONLINE = "online";
const AI_MODELS_HASH = ROUTES.find((route) => route.id === "ai-models")!.hash;

// Each device with the outputs its saved defaults turn on.
async function readChoices(ipc: Ipc, kind: DeviceKind, devices: AudioDevice[]): Promise<DeviceChoice[]> {
  const choices: DeviceChoice[] = [];
  for (const device of devices) {
    const outputs: AudioDeviceOutputType[] = [];
    for (const { type } of OUTPUT_TYPES) {
      if ((await ipc.invoke("settings_is_device_output_enabled", { device: device.name, outputType: type })) === true) outputs.push(type);
    }
    choices.push({ kind, name: device.name, outputs });
  }
  return choices;
}

function DeviceList(props: {
  kind: DeviceKind;
  title: string;
  choices: DeviceChoice[] | undefined;
  error: string | null;
  onToggle(choice: DeviceChoice, type: AudioDeviceOutputType, on: boolean): void;
}) {
  const id = props.kind === "input" ? "input-devices" : "loopback-devices";
  return (
    <fieldset>
      <legend>{props.title}</legend>
      <ErrorText id={`${id}-error`} text={props.error} />
      {props.choices?.length === 0 && <p>{ja.noDevices}</p>}
      <ul id={id} class="device-list" aria-busy={props.choices === undefined && props.error === null ? "true" : "false"}>
        {props.choices?.map((choice, index) => (
          <li key={choice.name} class="control">
            <span id={`${id}-${index}-name`}>{deviceNameText(choice.name)}</span>
            {OUTPUT_TYPES.map(({ type, label }) => (
              <label key={type}>
                <input
                  type="checkbox"
                  id={`${id}-${index}-${type}`}
                  checked={choice.outputs.includes(type)}
                  onChange={(event) => props.onToggle(choice, type, event.currentTarget.checked)}
                />
                {label}
              </label>
            ))}
          </li>
        ))}
      </ul>
    </fieldset>
  );
}

function useDevices(kind: DeviceKind) {
  const { ipc } = useServices();
  const [choices, setChoices] = useState<DeviceChoice[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      const devices = (await ipc.invoke(kind === "input" ? "list_input_devices" : "list_loopback_devices")) as AudioDevice[];
      setChoices(await readChoices(ipc, kind, devices));
      setError(null);
    } catch (rejection) {
      setError(errorText(rejection));
    }
  }, [ipc, kind]);
  // The choice is saved as the device's default for the next recordings too.
  const toggle = async (choice: DeviceChoice, type: AudioDeviceOutputType, on: boolean) => {
    const outputs = on ? [...choice.outputs.filter((t) => t !== type), type] : choice.outputs.filter((t) => t !== type);
    setChoices((list) => list?.map((c) => (c.name === choice.name ? { ...c, outputs } : c)));
    try {
      await ipc.invoke("settings_set_device_output_enabled", { device: choice.name, outputType: type, enabled: on });
      setError(null);
    } catch (rejection) {
      setError(errorText(rejection));
    }
  };
  return { choices, error, load, toggle };
}

// The installed transcription models, and the online recogniser when a key is stored.
function useModelChoices() {
  const { ipc } = useServices();
  const [models, setModels] = useState<AIModelType[] | undefined>(undefined);
  const [online, setOnline] = useState(false);
  const [chosen, setChosen] = useState<string>("");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void (async () => {
      try {
        const variants = (await ipc.invoke("model_get_transcription_variants")) as AIModelType[];
        const installed: AIModelType[] = [];
        for (const model of variants) {
          if ((await ipc.invoke("model_is_ai_model_available", { modelType: model })) === true) installed.push(model);
        }
        const keyStored = (await ipc.invoke("settings_is_openai_api_key_available")) === true;
        const useOnline = keyStored && (await ipc.invoke("settings_is_use_online_ai_transcriber")) === true;
        const enabled = (await ipc.invoke("settings_get_enabled_transcription_model_type")) as AIModelType | null;
        setModels(installed);
        setOnline(keyStored);
        setChosen(useOnline ? ONLINE : enabled !== null && installed.includes(enabled) ? enabled : (installed[0] ?? ""));
      } catch (rejection) {
        setError(errorText(rejection));
      }
    })();
  }, [ipc]);
  return { models, online, chosen, setChosen, error };
}

function AudioFile({ path, onChoose }: { path: string | null; onChoose(path: string | null): void }) {
  const { ipc } = useServices();
  const extensions = useAnswer<string[]>("settings_get_supported_audio_read_extensions");
  const [error, setError] = useState<string | null>(null);
  const choose = async () => {
    try {
      const chosen = await ipc.invoke("plugin:dialog|open", {
        title: ja.transcript.chooseAudioFile,
        filters: [{ name: ja.transcript.audioFile, extensions: extensions.value ?? [] }],
      });
      if (typeof chosen === "string") onChoose(chosen);
      setError(null);
    } catch (rejection) {
      setError(errorText(rejection));
    }
  };
  return (
    <fieldset>
      <legend>{ja.transcript.audioFile}</legend>
      <div class="control">
        <span id="audio-file">{path ?? ""}</span>
        <button type="button" id="choose-audio-file" disabled={extensions.value === undefined} onClick={() => void choose()}>
          {ja.transcript.chooseAudioFile}
        </button>
        {path !== null && (
          <button type="button" id="clear-audio-file" onClick={() => onChoose(null)}>
            {ja.transcript.clearAudioFile}
          </button>
        )}
      </div>
      <ErrorText id="audio-file-error" text={error ?? extensions.error} />
    </fieldset>
  );
}

function Speakers({ chosen, onChange }: { chosen: string[] | undefined; onChange(names: string[]): void }) {
  const registered = useAnswer<SpeakerStoreMetadata[]>("settings_get_all_registered_speakers");
  if (registered.error === null && registered.value?.length === 0) return null;
  return (
    <fieldset>
      <legend>{ja.transcript.speakers}</legend>
      <ErrorText id="setup-speakers-error" text={registered.error} />
      <ul id="setup-speakers" class="device-list">
        {registered.value?.map((speaker) => (
          <li key={speaker.name}>
            <label>
              <input
                type="checkbox"
                checked={chosen?.includes(speaker.name) ?? false}
                onChange={(event) => {
                  const rest = (chosen ?? []).filter((name) => name !== speaker.name);
                  onChange(event.currentTarget.checked ? [...rest, speaker.name] : rest);
                }}
              />
              {speaker.name}
            </label>
          </li>
        ))}
      </ul>
    </fieldset>
  );
}

// Where a reason 開始 is blocked is mended: the AI models page, or the set-up's own control.
function StartRemedy({ blocker }: { blocker: StartBlocker }) {
  if (blocker === "model") {
    return (
      <a href={AI_MODELS_HASH} id="start-remedy-model">
        {ja.transcript.installModel}
      </a>
    );
  }
  const target = blocker === "folder" ? "choose-output-dir" : "choose-audio-file";
  return (
    <button type="button" id={`start-remedy-${blocker}`} onClick={() => document.getElementById(target)?.focus()}>
      {blocker === "folder" ? ja.transcript.chooseOutputDir : ja.transcript.chooseInput}
    </button>
  );
}

// The set-up of the next recording; 開始 starts it and hands the new instance's key on.
export function SetupPanel({ onStarted }: { onStarted(key: TranscriptInstanceKeyView): void }) {
  const { ipc } = useServices();
  const inputs = useDevices("input");
  const loopbacks = useDevices("loopback");
  const models = useModelChoices();
  const folder = useOutputFolder();
  const defaultSpeakers = useAnswer<string[]>("settings_get_add_registered_speakers");
  const [speakers, setSpeakers] = useState<string[] | undefined>(undefined);
  const [audioFile, setAudioFile] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const reloadDevices = useCallback(() => {
    void inputs.load();
    void loopbacks.load();
  }, [inputs.load, loopbacks.load]);
  // Subscribed before loading: a change that lands in between is not lost.
  useEvent("transcript-device-connection-event", reloadDevices);
  useEffect(reloadDevices, [reloadDevices]);

  const devicesRead = inputs.choices !== undefined && loopbacks.choices !== undefined;
  const deviceChosen = [...(inputs.choices ?? []), ...(loopbacks.choices ?? [])].some((choice) => choice.outputs.length > 0);
  const blockers = startBlockers({
    modelChosen: models.models === undefined ? undefined : models.chosen !== "",
    inputChosen: audioFile !== null || deviceChosen ? true : devicesRead ? false : undefined,
    folderChosen: folder.value === undefined ? undefined : isFolderChosen(folder.value),
  });

  const start = async () => {
    if (!isFolderChosen(folder.value)) return;
    const outputDir = folder.value;
    setStarting(true);
    try {
      const key = await startRecording(ipc, {
        devices: [...(inputs.choices ?? []), ...(loopbacks.choices ?? [])],
        audioFile,
        model: models.chosen === ONLINE ? null : (models.chosen as AIModelType),
        outputDir,
        speakers: speakers ?? defaultSpeakers.value ?? [],
      });
      setFailure(null);
      onStarted(key);
    } catch (rejection) {
      setFailure(errorText(rejection));
    } finally {
      setStarting(false);
    }
  };

  return (
    <section aria-labelledby="setup-title">
      <h2 id="setup-title">{ja.transcript.setup}</h2>
      <div class="control">
        <button type="button" id="reload-input-devices" onClick={reloadDevices}>
          {ja.reloadInputDevices}
        </button>
      </div>
      <DeviceList kind="input" title={ja.transcript.microphones} choices={inputs.choices} error={inputs.error} onToggle={(c, t, on) => void inputs.toggle(c, t, on)} />
      <DeviceList kind="loopback" title={ja.transcript.systemAudio} choices={loopbacks.choices} error={loopbacks.error} onToggle={(c, t, on) => void loopbacks.toggle(c, t, on)} />
      <AudioFile path={audioFile} onChoose={setAudioFile} />
      <div class="control">
        <label for="setup-model">{ja.transcript.model}</label>
        <select id="setup-model" value={models.chosen} disabled={models.models === undefined} onChange={(event) => models.setChosen(event.currentTarget.value)}>
          {models.models?.map((model) => (
            <option key={model} value={model}>
              {modelLabel(model)}
            </option>
          ))}
          {models.online && <option value={ONLINE}>{ja.transcript.onlineModel}</option>}
        </select>
        {models.models?.length === 0 && !models.online && <span>{ja.transcript.noModel}</span>}
        <ErrorText id="setup-model-error" text={models.error} />
      </div>
      <SelectSetting
        id="setup-language"
        label={ja.settings.language}
        getter="settings_get_transcription_lang"
        setter="setup_set_transcription_lang"
        arg="lang"
        choices={TRANSCRIPTION_LANGUAGES}
      />
      <OutputFolder folder={folder} />
      <Speakers chosen={speakers ?? defaultSpeakers.value} onChange={setSpeakers} />
      <div class="control">
        <button
          type="button"
          id="start-recording"
          disabled={starting || models.chosen === "" || blockers.length > 0}
          onClick={() => void start()}
          aria-describedby="start-hint start-error"
        >
          {starting ? ja.transcript.starting : ja.transcript.start}
        </button>
        {blockers.length > 0 && (
          <ul id="start-hint" class="hint-text start-hints">
            {blockers.map((blocker) => (
              <li key={blocker} id={`start-blocked-${blocker}`}>
                {ja.transcript.startBlocked[blocker]}
                <StartRemedy blocker={blocker} />
              </li>
            ))}
          </ul>
        )}
        <ErrorText id="start-error" text={failure} />
      </div>
    </section>
  );
}
