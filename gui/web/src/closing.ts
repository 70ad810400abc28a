import { errorText } from "./error_text";
import type { TranscriberState, TranscriptInstanceKeyView, TranscriptInstanceState, TranscriptInstanceStateEvent } from "./generated/bindings";
import type { Ipc } from "./ipc";
import { INSTANCE_STATE_EVENT, pipelinesAtWork, stopRecording } from "./pages/transcript/recording";
import { sameKey } from "./pages/transcript/transcript_feed";
import { backlogText, TRANSCRIBER_STATE_EVENT } from "./transcriber_progress";

export const FORCE_EXIT_OFFER_MS = 5000;

export interface Timer {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimer: Timer = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

// The recording was stopped for the quit and its audio still waits for transcription: the user
// waits for the text or quits without it. `left`: the transcriber's backlog once it has said;
// `waiting`: the user chose to wait.
export interface PendingText {
  left: string | null;
  waiting: boolean;
  wait(): void;
  quitNow(): void;
}

export interface ClosingState {
  closing: boolean;
  pendingText: PendingText | null;
  // Shown with the forced quit: the shutdown is slow, or the text of its failure.
  forceExitOffer: { reason: string | null } | null;
}

export const NOT_CLOSING: ClosingState = { closing: false, pendingText: null, forceExitOffer: null };

// The open sessions whose pipelines are at work: recording, or transcribing what they captured.
// Without an answer from the engine there is nothing to wait for.
async function sessionsAtWork(ipc: Ipc): Promise<TranscriptInstanceKeyView[]> {
  try {
    const keys = (await ipc.invoke("get_transcript_instances")) as TranscriptInstanceKeyView[];
    const states = await Promise.all(
      keys.map((key) => ipc.invoke("transcript_instance_get_state", { key }).then((state) => state as TranscriptInstanceState, () => null)),
    );
    return keys.filter((_, i) => pipelinesAtWork(states[i] ?? null));
  } catch {
    return [];
  }
}

// Asks whether to wait for the sessions' text and stops their recordings, until the user quits
// without the text (the queued audio is dropped) or the text is all stored (whether or not the
// user has answered yet). A session whose state cannot be read counts as done.
async function settlePendingText(
  ipc: Ipc,
  keys: TranscriptInstanceKeyView[],
  show: (state: ClosingState) => void,
  transcriber: TranscriberState | null,
): Promise<void> {
  let left = backlogText(transcriber);
  let waiting = false;
  // Quitting now drops the queued audio once the recordings are stopped: a cancel reaches only
  // a pipeline that no longer captures.
  let stopped = false;
  let dropping = false;
  let settle!: () => void;
  const settled = new Promise<void>((resolve) => (settle = resolve));
  let atWork = keys;
  const render = () =>
    show({
      closing: true,
      forceExitOffer: null,
      pendingText: {
        left,
        waiting,
        wait: () => {
          waiting = true;
          render();
        },
        quitNow: () => {
          dropping = true;
          if (stopped) drop();
        },
      },
    });
  // A failed cancel leaves the queued audio to the shutdown, which drops it too.
  const drop = () => void ipc.invoke("transcript_pipeline_force_cancel_transcribe").then(settle, settle);
  const ended = (key: TranscriptInstanceKeyView) => {
    atWork = atWork.filter((k) => !sameKey(k, key));
    if (atWork.length === 0) settle();
  };
  // Listened to before the states are read, so that no end is missed between.
  const unlisten = await Promise.all([
    ipc.listen(INSTANCE_STATE_EVENT, ({ payload }) => {
      const event = payload as TranscriptInstanceStateEvent;
      if (!pipelinesAtWork(event.state)) ended(event.instanceKey);
    }),
    ipc.listen(TRANSCRIBER_STATE_EVENT, ({ payload }) => {
      left = backlogText(payload as TranscriberState);
      render();
    }),
  ]);
  render();
  try {
    for (const key of keys) {
      // A failed stop leaves the recording to the shutdown, which closes its files.
      await stopRecording(ipc, key).catch(() => undefined);
    }
    stopped = true;
    if (dropping) drop();
    for (const key of keys) {
      const state = await ipc.invoke("transcript_instance_get_state", { key }).then((s) => s as TranscriptInstanceState, () => null);
      if (!pipelinesAtWork(state)) ended(key);
    }
    await settled;
  } finally {
    for (const stop of unlisten) stop();
  }
}

// Runs the orderly shutdown when the window is asked to close. A recording still running, or
// audio still waiting for transcription, is stopped first and the user is asked whether to wait
// for its text; `transcriber`: the transcriber's last reported state, the backlog shown until it
// reports again. Then the engine is finalised and the application exits with status 0. A
// shutdown still running after 5 s, or one that failed, offers the forced quit.
export async function closeApplication(
  ipc: Ipc,
  timer: Timer,
  show: (state: ClosingState) => void,
  transcriber: TranscriberState | null = null,
): Promise<void> {
  show({ closing: true, pendingText: null, forceExitOffer: null });
  const atWork = await sessionsAtWork(ipc);
  if (atWork.length > 0) {
    await settlePendingText(ipc, atWork, show, transcriber);
    show({ closing: true, pendingText: null, forceExitOffer: null });
  }
  const offer = timer.setTimeout(() => show({ closing: true, pendingText: null, forceExitOffer: { reason: null } }), FORCE_EXIT_OFFER_MS);
  try {
    await ipc.invoke("finalize_system");
  } catch (rejection) {
    timer.clearTimeout(offer);
    show({ closing: true, pendingText: null, forceExitOffer: { reason: errorText(rejection) } });
    return;
  }
  timer.clearTimeout(offer);
  await ipc.invoke("plugin:process|exit", { code: 0 });
}

export function forceExit(ipc: Ipc): Promise<unknown> {
  return ipc.invoke("force_exit_system");
}
