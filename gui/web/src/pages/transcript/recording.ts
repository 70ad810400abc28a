import type {
  AIModelType,
  AudioDevice,
  AudioDeviceOutputType,
  AudioPipelineStatus,
  TranscriberState,
  TranscriptInstanceKeyView,
  TranscriptInstanceState,
} from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import type { Ipc } from "../../ipc";
import { backlogText } from "../../transcriber_progress";

export type DeviceKind = "input" | "loopback";

// What one microphone or system-audio source produces: its recording, its transcript, or both.
export interface DeviceChoice {
  kind: DeviceKind;
  name: string;
  outputs: AudioDeviceOutputType[];
}

export interface StartPlan {
  devices: DeviceChoice[];
  audioFile: string | null;
  // None: the online recogniser.
  model: AIModelType | null;
  outputDir: string;
  speakers: string[];
}

const LISTING: Record<DeviceKind, string> = { input: "list_input_devices", loopback: "list_loopback_devices" };
const ADDING: Record<DeviceKind, string> = {
  input: "setup_add_input_device_output",
  loopback: "setup_add_output_device_output",
};

// Sets up and starts a recording from a fresh set-up: the devices are listed again (the reset
// forgets the listing the choices were made on) and found by name. Answers the new
// instance's key.
export async function startRecording(ipc: Ipc, plan: StartPlan): Promise<TranscriptInstanceKeyView> {
  await ipc.invoke("setup_reset");
  for (const kind of ["input", "loopback"] as const) {
    const chosen = plan.devices.filter((device) => device.kind === kind && device.outputs.length > 0);
    if (chosen.length === 0) continue;
    const listed = (await ipc.invoke(LISTING[kind])) as AudioDevice[];
    for (const device of chosen) {
      const index = listed.findIndex((d) => d.name === device.name);
      if (index < 0) throw new Error(`${ja.transcript.deviceGone}: ${device.name}`);
      for (const outputType of device.outputs) await ipc.invoke(ADDING[kind], { device: index, outputType });
    }
  }
  if (plan.audioFile !== null) await ipc.invoke("setup_add_audio_file_input", { filePath: plan.audioFile, outputType: "Text" });
  if (plan.model === null) await ipc.invoke("setup_set_use_openai_gpt4o", { enabled: true });
  else await ipc.invoke("setup_set_use_transcription_model_type", { modelType: plan.model });
  await ipc.invoke("setup_set_output_dir", { path: plan.outputDir });
  await ipc.invoke("setup_set_speakers_from_store", { speakers: plan.speakers });
  return (await ipc.invoke("engine_start")) as TranscriptInstanceKeyView;
}

// Stops a recording: the capture first, so no new audio arrives, then the engine, then the
// session's post-processing. A failure stops the sequence where it happened.
export async function stopRecording(ipc: Ipc, key: TranscriptInstanceKeyView): Promise<void> {
  await ipc.invoke("transcript_pipeline_stop_capture");
  await ipc.invoke("engine_stop");
  await ipc.invoke("transcript_instance_postprocess", { key });
}

export const INSTANCE_STATE_EVENT = "transcript-instance-state-event";

// The session's pipelines are still at work: capturing, or, after 停止, until the transcriber
// has answered their last audio and its rows are stored.
export function pipelinesAtWork(state: TranscriptInstanceState | null): boolean {
  return state === "Transcribing" || state === "Pausing";
}

// What the session's controls offer, from the state its back end reports: the instance's run
// state, the statuses its pipelines sent and the transcriber's backlog. Only a session with live
// pipelines (Transcribing; Pausing is part of the type but never reported) is paused, resumed or
// stopped; 残りを中止 shows while a stopped session's audio still waits for the transcriber; the
// post-processing shows while the pipelines have ended and the LLM tasks still hold the session
// (Stopping). A restored session (Idle, it has none), a stopped one and one whose pipelines have
// ended are closed. The capture counts as paused once every pipeline reported has stopped
// capturing, and as stopped once every one says it is finishing, wherever 停止 was pressed (on
// this page before it was shown again, or by the quit). `stopped`: 停止 has succeeded here and
// the statuses that follow have not been reported yet.
export interface SessionControls {
  live: boolean;
  paused: boolean;
  cancelRemaining: boolean;
  postprocessing: boolean;
  close: boolean;
}

export function sessionControls(
  state: TranscriptInstanceState | null,
  pipelines: readonly Pick<AudioPipelineStatus, "isCapturing" | "isFinishing">[],
  stopped: boolean,
  transcriber: TranscriberState | null,
): SessionControls {
  const finishing = stopped || (pipelines.length > 0 && pipelines.every((p) => p.isFinishing));
  const live = !finishing && pipelinesAtWork(state);
  return {
    live,
    paused: live && pipelines.length > 0 && pipelines.every((p) => !p.isCapturing),
    cancelRemaining: !live && pipelinesAtWork(state) && backlogText(transcriber) !== null,
    postprocessing: state === "Stopping",
    close: finishing || state === "Idle" || state === "Stopping" || state === "Finished" || state === "Closed",
  };
}

// What closing the session waits for, in the order it waits: the audio still queued for
// transcription (with what is left, once the transcriber has said), then the LLM tasks' last
// pass; null when it waits for nothing.
export type ClosingWait = { kind: "transcription"; left: string | null } | { kind: "postprocess" } | null;

export function closingWait(state: TranscriptInstanceState | null, transcriber: TranscriberState | null): ClosingWait {
  if (pipelinesAtWork(state)) return { kind: "transcription", left: backlogText(transcriber) };
  if (state === "Stopping") return { kind: "postprocess" };
  return null;
}

// Closing without waiting: the audio still queued is not transcribed and the LLM tasks stop,
// which ends the wait of 閉じる.
export async function dropPendingWork(ipc: Ipc, key: TranscriptInstanceKeyView): Promise<void> {
  await ipc.invoke("transcript_pipeline_force_cancel_transcribe");
  await ipc.invoke("transcript_continue_without_llm_postprocess", { instanceKey: key });
}
