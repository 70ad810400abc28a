import type { TranscriberState, TranscriberStatus } from "./generated/bindings";
import { ja } from "./i18n/ja";
import { durationSeconds } from "./time_text";

export const TRANSCRIBER_EVENT = "transcriber-event";
export const TRANSCRIBER_STATE_EVENT = "transcriber-state-event";

// Whole seconds of a duration, rounded up so that a backlog left is never shown as 0.
export function backlogSeconds(state: TranscriberState): number {
  return Math.ceil(durationSeconds(state.waitingDuration));
}

// What is still to transcribe, or null when nothing waits.
export function backlogText(state: TranscriberState | null): string | null {
  if (state === null || state.waitingCount <= 0) return null;
  return ja.transcriberBacklog(state.waitingCount, backlogSeconds(state));
}

// The status strip's text: the transcriber's status, unless its state says it is at work; the
// status event reports a change of the model's life (loaded, ready), not each transcription.
export function transcriberStatusText(status: TranscriberStatus | null, state: TranscriberState | null): string {
  const working = state !== null && (state.isTranscribing || state.waitingCount > 0);
  const label = working ? ja.transcriberStatus.Transcribing! : status === null ? ja.transcriberUnknown : (ja.transcriberStatus[status] ?? status);
  const backlog = working ? backlogText(state) : null;
  return backlog === null ? label : `${label}（${backlog}）`;
}
