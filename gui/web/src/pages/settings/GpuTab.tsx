import { ErrorText } from "../../components/ErrorText";
import { useEvent } from "../../context";
import type {
  GGMLDeviceProperties,
  GGMLDeviceSettings,
  GGMLGpuExecutor,
  LlmBenchSummary,
  WhisperBenchSummary,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { sizeText } from "../ai-models/model_labels";
import { ChoiceSelect } from "./fields";
import { useAnswer, useSetting } from "./setting";

interface Executor {
  executor: GGMLGpuExecutor;
  id: string;
  label: string;
  list: string;
  getter: string;
  setter: string;
}

const EXECUTORS: readonly Executor[] = [
  {
    executor: "LLamaCpp",
    id: "llm-device",
    label: ja.settings.llmDevice,
    list: "setup_list_llama_cpp_available_backends",
    getter: "settings_get_llama_cpp_gpu_device_info",
    setter: "settings_set_llama_cpp_gpu_device_info",
  },
  {
    executor: "WhisperCpp",
    id: "whisper-device",
    label: ja.settings.whisperDevice,
    list: "setup_list_whisper_cpp_available_backends",
    getter: "settings_get_whisper_cpp_gpu_device_info",
    setter: "settings_set_whisper_cpp_gpu_device_info",
  },
];

function deviceLabel(device: { name: string; backend: string; same_name_index: number }): string {
  return `${device.name} (${device.backend}${device.same_name_index > 0 ? ` #${device.same_name_index + 1}` : ""})`;
}

// One executor's device choice (null: chosen automatically), the device it will use and its
// memory. Each is read again after a change.
function DeviceChoice({ executor }: { executor: Executor }) {
  const devices = useAnswer<GGMLDeviceProperties[]>(executor.list);
  const setting = useSetting<GGMLDeviceSettings | null>(executor.getter, executor.setter, "deviceInfo");
  const inUse = useAnswer<GGMLDeviceSettings | null>("get_will_use_gpu_device", { executor: executor.executor });
  const vram = useAnswer<[number, number]>("get_gpu_vram", { executor: executor.executor });
  const choices = [
    { value: null, label: ja.settings.automatic },
    ...(devices.value ?? []).map((d) => ({
      value: { name: d.name, backend: d.backend, same_name_index: d.same_name_index } as GGMLDeviceSettings | null,
      label: deviceLabel(d),
    })),
  ];
  return (
    <fieldset>
      <legend>{executor.label}</legend>
      <ChoiceSelect
        id={executor.id}
        label={executor.label}
        value={devices.value === undefined ? undefined : setting.value}
        choices={choices}
        error={setting.error ?? devices.error}
        onChoose={(value) =>
          void setting.set(value).then(() => Promise.all([inUse.reload(), vram.reload()]))
        }
      />
      <p id={`${executor.id}-in-use`}>
        {ja.settings.deviceInUse}: {inUse.value ? deviceLabel(inUse.value) : ja.settings.noDevice}
      </p>
      {vram.value && (
        <p id={`${executor.id}-vram`}>
          {ja.settings.vram}: {sizeText(vram.value[0])} / {sizeText(vram.value[1])}
        </p>
      )}
      <ErrorText id={`${executor.id}-state-error`} text={inUse.error ?? vram.error} />
    </fieldset>
  );
}

// The benchmark's state, device and figure, each with its label: the LLM's score, or
// Whisper's real-time factor (lower is faster).
function benchText(summary: LlmBenchSummary | WhisperBenchSummary | undefined): string {
  if (!summary) return "";
  const parts: string[] = [ja.settings.benchStatus[summary.status]];
  if (summary.deviceName) parts.push(`${ja.settings.benchDevice}: ${summary.deviceName}`);
  if ("p0Score" in summary) {
    if (summary.p0Score !== null) parts.push(`${ja.settings.benchScore}: ${summary.p0Score.toFixed(3)}`);
  } else if (summary.rtfEst !== null) {
    parts.push(`${ja.settings.benchRtf}: ${summary.rtfEst.toFixed(3)}`);
  }
  if (summary.reason) parts.push(summary.reason);
  return parts.join(" / ");
}

export function GpuTab() {
  const llmBench = useAnswer<LlmBenchSummary>("bench_get_llm_summary");
  const whisperBench = useAnswer<WhisperBenchSummary>("bench_get_whisper_summary");
  useEvent("bench-microbench-completed-event", () => {
    void llmBench.reload();
    void whisperBench.reload();
  });
  return (
    <>
      {EXECUTORS.map((executor) => (
        <DeviceChoice key={executor.id} executor={executor} />
      ))}
      <fieldset>
        <legend>{ja.settings.bench}</legend>
        <p id="bench-llm">LLM: {benchText(llmBench.value)}</p>
        <p id="bench-whisper">Whisper: {benchText(whisperBench.value)}</p>
      </fieldset>
    </>
  );
}
