import assert from "node:assert/strict";
import { test } from "node:test";
import { closeApplication, type ClosingState, FORCE_EXIT_OFFER_MS } from "../../../gui/web/src/closing";
import type { TranscriberState } from "../../../gui/web/src/generated/bindings";
import { deferred, FakeIpc, FakeTimer, settle } from "./fakes";

function start() {
  const ipc = new FakeIpc();
  const timer = new FakeTimer();
  const finalize = deferred<unknown>();
  ipc.answer = (cmd) => (cmd === "finalize_system" ? finalize.promise : Promise.resolve(cmd === "get_transcript_instances" ? [] : null));
  const shown: ClosingState[] = [];
  const done = closeApplication(ipc, timer, (state) => shown.push(state));
  return { ipc, timer, finalize, shown, done, last: () => shown[shown.length - 1] };
}

const KEY = { idx: 2, version: 1 };
const STOP = ["transcript_pipeline_stop_capture", "engine_stop", "transcript_instance_postprocess"];

// A quit while a session's pipelines are at work; the state read after the stop is `after`.
async function startWithSessionAtWork(after: string, transcriber: TranscriberState | null = null) {
  const ipc = new FakeIpc();
  const timer = new FakeTimer();
  let reads = 0;
  ipc.answer = (cmd) => {
    if (cmd === "get_transcript_instances") return Promise.resolve([KEY]);
    if (cmd === "transcript_instance_get_state") return Promise.resolve(reads++ === 0 ? "Transcribing" : after);
    return Promise.resolve(null);
  };
  const shown: ClosingState[] = [];
  const done = closeApplication(ipc, timer, (state) => shown.push(state), transcriber);
  await settle();
  const commands = () => ipc.calls.map((call) => call.cmd);
  return { ipc, timer, shown, done, commands, last: () => shown[shown.length - 1]! };
}

test("a quick shutdown exits with status 0 and never offers the forced quit", async () => {
  const c = start();
  assert.deepEqual(c.last(), { closing: true, pendingText: null, forceExitOffer: null });
  await settle();
  c.finalize.resolve(null);
  await c.done;
  assert.deepEqual(c.ipc.calls, [
    { cmd: "get_transcript_instances" },
    { cmd: "finalize_system" },
    { cmd: "plugin:process|exit", args: { code: 0 } },
  ]);
  c.timer.advance(FORCE_EXIT_OFFER_MS);
  assert.equal(c.last()!.forceExitOffer, null);
});

test("the forced quit is offered after 5 s, not before, and the exit still follows", async () => {
  const c = start();
  await settle();
  c.timer.advance(FORCE_EXIT_OFFER_MS - 1);
  assert.equal(c.last()!.forceExitOffer, null);
  c.timer.advance(1);
  assert.deepEqual(c.last(), { closing: true, pendingText: null, forceExitOffer: { reason: null } });
  assert.deepEqual(c.ipc.calls.map((call) => call.cmd), ["get_transcript_instances", "finalize_system"]);
  c.finalize.resolve(null);
  await c.done;
  assert.equal(c.ipc.calls.at(-1)!.cmd, "plugin:process|exit");
});

test("a failed shutdown offers the forced quit with its text and does not exit", async () => {
  const c = start();
  c.finalize.reject({ type: "Io", message: "engine did not stop" });
  await c.done;
  await settle();
  assert.deepEqual(c.last(), {
    closing: true,
    pendingText: null,
    forceExitOffer: { reason: "ファイルの読み書きに失敗しました。\nengine did not stop" },
  });
  assert.deepEqual(c.ipc.calls.map((call) => call.cmd), ["get_transcript_instances", "finalize_system"]);
  c.timer.advance(FORCE_EXIT_OFFER_MS);
  assert.equal(c.last()!.forceExitOffer!.reason, "ファイルの読み書きに失敗しました。\nengine did not stop");
});

test("a quit during a recording stops it and asks; the text once stored, the shutdown follows", async () => {
  const c = await startWithSessionAtWork("Transcribing");
  assert.deepEqual(c.commands(), ["get_transcript_instances", "transcript_instance_get_state", ...STOP, "transcript_instance_get_state"]);
  assert.equal(c.last().pendingText!.left, null);
  assert.equal(c.last().pendingText!.waiting, false);

  await c.ipc.emit("transcriber-state-event", { waitingCount: 1, waitingDuration: { secs: 72, nanos: 0 }, isTranscribing: true });
  assert.equal(c.last().pendingText!.left, "残り1件・約72秒分");
  c.last().pendingText!.wait();
  assert.equal(c.last().pendingText!.waiting, true);
  // Another session's end does not end the wait.
  await c.ipc.emit("transcript-instance-state-event", { instanceKey: { idx: 9, version: 1 }, state: "Finished" });
  await settle();
  assert.ok(!c.commands().includes("finalize_system"));

  await c.ipc.emit("transcript-instance-state-event", { instanceKey: KEY, state: "Stopping" });
  await c.done;
  assert.deepEqual(c.commands().slice(-2), ["finalize_system", "plugin:process|exit"]);
  assert.ok(!c.commands().includes("transcript_pipeline_force_cancel_transcribe"));
  assert.equal(c.ipc.listeners.length, 0);
});

test("quitting now drops the queued audio and shuts down without waiting for it", async () => {
  // The backlog last reported is shown until the transcriber reports again.
  const c = await startWithSessionAtWork("Transcribing", { waitingCount: 2, waitingDuration: { secs: 90, nanos: 0 }, isTranscribing: true });
  assert.equal(c.last().pendingText!.left, "残り2件・約90秒分");
  c.last().pendingText!.quitNow();
  await c.done;
  assert.deepEqual(c.commands().slice(-3), ["transcript_pipeline_force_cancel_transcribe", "finalize_system", "plugin:process|exit"]);
});

test("a recording with nothing left to transcribe once stopped quits without an answer", async () => {
  const c = await startWithSessionAtWork("Finished");
  await c.done;
  assert.deepEqual(c.commands().slice(-2), ["finalize_system", "plugin:process|exit"]);
  assert.equal(c.last().pendingText, null);
});

test("quitting now before the recording has stopped drops the queued audio only once it has", async () => {
  const ipc = new FakeIpc();
  const stopping = deferred<unknown>();
  ipc.answer = (cmd) => {
    if (cmd === "get_transcript_instances") return Promise.resolve([KEY]);
    if (cmd === "transcript_instance_get_state") return Promise.resolve("Transcribing");
    if (cmd === "transcript_pipeline_stop_capture") return stopping.promise;
    return Promise.resolve(null);
  };
  const shown: ClosingState[] = [];
  const done = closeApplication(ipc, new FakeTimer(), (state) => shown.push(state));
  await settle();
  shown.at(-1)!.pendingText!.quitNow();
  await settle();
  const commands = () => ipc.calls.map((call) => call.cmd);
  assert.ok(!commands().includes("transcript_pipeline_force_cancel_transcribe"));
  stopping.resolve(null);
  await done;
  const cancel = commands().indexOf("transcript_pipeline_force_cancel_transcribe");
  assert.ok(cancel > commands().indexOf("transcript_instance_postprocess"), commands().join());
  assert.deepEqual(commands().slice(-2), ["finalize_system", "plugin:process|exit"]);
});

test("a quit while a session's summaries are still being made says so, and waits or cuts them as answered", async () => {
  for (const answer of ["wait", "quitNow"] as const) {
    const ipc = new FakeIpc();
    const timer = new FakeTimer();
    let state = "Stopping";
    ipc.answer = (cmd) => {
      if (cmd === "get_transcript_instances") return Promise.resolve([KEY]);
      if (cmd === "transcript_instance_get_state") return Promise.resolve(state);
      return Promise.resolve(null);
    };
    const shown: ClosingState[] = [];
    const done = closeApplication(ipc, timer, (s) => shown.push(s));
    await settle();
    const asked = shown[shown.length - 1]!.pendingText!;
    assert.equal(asked.kind, "postprocess", answer);
    assert.equal(asked.waiting, false);
    // Nothing is stopped or shut down while the question stands.
    assert.deepEqual(ipc.calls.map((c) => c.cmd), ["get_transcript_instances", "transcript_instance_get_state", "transcript_instance_get_state"]);
    if (answer === "wait") {
      asked.wait();
      assert.equal(shown[shown.length - 1]!.pendingText!.waiting, true);
      await settle();
      assert.ok(!ipc.calls.some((c) => c.cmd === "finalize_system"));
      state = "Finished";
      await ipc.emit("transcript-instance-state-event", { instanceKey: KEY, state: "Finished" });
    } else {
      asked.quitNow();
    }
    await done;
    assert.deepEqual(ipc.calls.slice(-2).map((c) => c.cmd), ["finalize_system", "plugin:process|exit"], answer);
    assert.ok(!ipc.calls.some((c) => c.cmd === "transcript_pipeline_stop_capture"));
    assert.equal(ipc.listeners.length, 0);
  }
});
