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

// The recording was stopped for the quit and its audio still waits for transcription, or its
// summaries, proofreading and translation still make their last pass (`kind`): the user waits
// for them or quits without them. `left`: the transcriber's backlog once it has said; `waiting`:
// the user chose to wait.
export interface PendingText {
  kind: "transcription" | "postprocess";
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

// The states of the sessions; one that cannot be read counts as done.
function statesOf(ipc: Ipc, keys: readonly TranscriptInstanceKeyView[]): Promise<(TranscriptInstanceState | null)[]> {
  return Promise.all(keys.map((key) => ipc.invoke("transcript_instance_get_state", { key }).then((state) => state as TranscriptInstanceState, () => null)));
}

// The open sessions with their states. Without an answer from the engine there is nothing to
// wait for.
async function openSessions(ipc: Ipc): Promise<{ key: TranscriptInstanceKeyView; state: TranscriptInstanceState | null }[]> {
  try {
    const keys = (await ipc.invoke("get_transcript_instances")) as TranscriptInstanceKeyView[];
    const states = await statesOf(ipc, keys);
    return keys.map((key, i) => ({ key, state: states[i] ?? null }));
  } catch {
    return [];
  }
}

// The sessions' LLM tasks make their last pass (their pipelines have ended).
const postprocessing = (state: TranscriptInstanceState | null) => state === "Stopping";

// Asks whether to wait for the sessions' summaries, proofreading and translation, until the
// user quits without them (the shutdown cuts them) or every session has left Stopping.
async function settlePostprocess(ipc: Ipc, keys: TranscriptInstanceKeyView[], show: (state: ClosingState) => void): Promise<void> {
  let waiting = false;
  let settle!: () => void;
  const settled = new Promise<void>((resolve) => (settle = resolve));
  let atWork = keys;
  const ended = (key: TranscriptInstanceKeyView) => {
    atWork = atWork.filter((k) => !sameKey(k, key));
    if (atWork.length === 0) settle();
  };
  const render = () =>
    show({
      closing: true,
      forceExitOffer: null,
      pendingText: {
        kind: "postprocess",
        left: null,
        waiting,
        wait: () => {
          waiting = true;
          render();
        },
        quitNow: () => settle(),
      },
    });
  // Listened to before the states are read again, so that no end is missed between.
  const unlisten = await ipc.listen(INSTANCE_STATE_EVENT, ({ payload }) => {
    const event = payload as TranscriptInstanceStateEvent;
    if (!postprocessing(event.state)) ended(event.instanceKey);
  });
  render();
  try {
    const states = await statesOf(ipc, keys);
    keys.forEach((key, i) => !postprocessing(states[i] ?? null) && ended(key));
    await settled;
  } finally {
    unlisten();
  }
}

// Asks whether to wait for the sessions' text and stops their recordings, until the user quits
// without the text (the queued audio is dropped) or the text is all stored (whether or not the
// user has answered yet). A session whose state cannot be read counts as done. Answers whether
// the user chose to quit without waiting.
async function settlePendingText(
  ipc: Ipc,
  keys: TranscriptInstanceKeyView[],
  show: (state: ClosingState) => void,
  transcriber: TranscriberState | null,
): Promise<boolean> {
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
        kind: "transcription",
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
    return dropping;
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
  const sessions = await openSessions(ipc);
  const atWork = sessions.filter((s) => pipelinesAtWork(s.state)).map((s) => s.key);
  let quitNow = false;
  if (atWork.length > 0) {
    quitNow = await settlePendingText(ipc, atWork, show, transcriber);
    show({ closing: true, pendingText: null, forceExitOffer: null });
  }
  // Summaries still being made, also those of a recording whose text the quit waited for.
  if (!quitNow) {
    const keys = sessions.map((s) => s.key);
    const states = atWork.length > 0 ? await statesOf(ipc, keys) : sessions.map((s) => s.state);
    const making = keys.filter((_, i) => postprocessing(states[i] ?? null));
    if (making.length > 0) {
      await settlePostprocess(ipc, making, show);
      show({ closing: true, pendingText: null, forceExitOffer: null });
    }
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
