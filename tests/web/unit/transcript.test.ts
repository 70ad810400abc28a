import assert from "node:assert/strict";
import { test } from "node:test";
import type { TranscriptDataEvent, TranscriptDataV1, TranscriptTextVariantV1 } from "../../../gui/web/src/generated/bindings";
import { closingWait, dropPendingWork, sessionControls, startRecording, stopRecording } from "../../../gui/web/src/pages/transcript/recording";
import { sessionCloses } from "../../../gui/web/src/pages/transcript/session_closes";
import { rowText, TranscriptFeed, type FeedState } from "../../../gui/web/src/pages/transcript/transcript_feed";
import { deferred, FakeIpc, settle } from "./fakes";

const KEY = { idx: 1, version: 3 };
const GET_ALL = "transcript_instance_get_all_transcript_data";
const GET_VARIANTS = "transcript_instance_get_all_text_variants";
const SET_VARIANT = "transcript_instance_transcription_set_text_variant";

function row(id: number, text = `row ${id}`, speakerId = 1): TranscriptDataV1 {
  return {
    id,
    deviceId: 0,
    embedding: null,
    speaker: [{ speakerId, prob: 1 }],
    transcript: [{ id, text, start: 0, end: 1, globalStart: id, globalEnd: id + 1 }],
    embeddingId: null,
    lang: "Japanese",
  };
}

function dataEvent(length: number, changed: number[] = [], key = KEY): TranscriptDataEvent {
  return { length, key, data: row(length), changedTranscriptIds: changed };
}

// A feed over a back-end holding `stored` rows and their manual texts; each read answers what
// was stored when it began, and can be held by the test.
function feedOver(stored: TranscriptDataV1[]) {
  const ipc = new FakeIpc();
  const back = { rows: stored, manual: new Map<number, string>(), hold: null as ReturnType<typeof deferred<void>> | null };
  ipc.answer = async (cmd, args) => {
    if (cmd === SET_VARIANT) {
      back.manual.set(args!.transcriptionId as number, (args!.variant as TranscriptTextVariantV1).text);
      return null;
    }
    const manual = [...back.manual].map(([id, text]) => [id, { type: "manual", lang: "Japanese", text, modelName: null, modelVersion: null }]);
    const snapshot = cmd === GET_ALL ? [...back.rows] : cmd === GET_VARIANTS && args!.textType === "manual" ? manual : [];
    if (back.hold) await back.hold.promise;
    return snapshot;
  };
  let state: FeedState | null = null;
  const feed = new TranscriptFeed(ipc, KEY, (s) => (state = s));
  const reads = () => ipc.calls.filter((call) => call.cmd === GET_ALL).length;
  return {
    ipc,
    back,
    feed,
    reads,
    ids: () => state!.rows.map((r) => r.id),
    speakers: () => state!.rows.map((r) => r.speaker[0]!.speakerId),
    text: (id: number) => rowText(state!, state!.rows.find((r) => r.id === id)!),
  };
}

test("a data event one past the rows held appends it; a skipped length or changed speakers reload once", async () => {
  const f = feedOver([row(1), row(2)]);
  await f.feed.reload();
  assert.equal(f.reads(), 1);

  f.feed.onData(dataEvent(3));
  assert.deepEqual(f.ids(), [1, 2, 3]);
  assert.equal(f.reads(), 1, "appending needs no read");

  f.back.rows = [1, 2, 3, 4, 5].map((id) => row(id));
  f.feed.onData(dataEvent(5));
  f.feed.onData(dataEvent(5));
  await settle();
  assert.equal(f.reads(), 2, "the missed row costs one reload");
  assert.deepEqual(f.ids(), [1, 2, 3, 4, 5]);

  f.feed.onData(dataEvent(6, [2]));
  await settle();
  assert.equal(f.reads(), 3, "re-assigned speakers reload");

  f.feed.onData(dataEvent(1, [], { idx: 2, version: 3 }));
  await settle();
  assert.equal(f.reads(), 3, "another instance's event is ignored");
});

test("events during a reload are checked against its result: covered ones cost nothing, later ones one more read", async () => {
  const f = feedOver([row(1), row(2), row(3)]);
  f.back.hold = deferred<void>();
  const first = f.feed.reload();
  f.feed.onData(dataEvent(3));
  f.feed.onData(dataEvent(2));
  f.back.hold.resolve();
  await first;
  await settle();
  assert.equal(f.reads(), 1, "the rows read already hold both events' rows");

  f.back.hold = deferred<void>();
  const second = f.feed.reload();
  f.back.rows = [1, 2, 3, 4].map((id) => row(id));
  f.feed.onData(dataEvent(4));
  f.back.hold.resolve();
  await second;
  await settle();
  assert.equal(f.reads(), 3, "a row stored after the read began is read once more");
  assert.deepEqual(f.ids(), [1, 2, 3, 4]);
});

test("a change the page makes while a reload runs is read by a later read: a changed speaker, a saved text", async () => {
  const f = feedOver([row(1), row(2)]);
  f.back.hold = deferred<void>();
  const running = f.feed.reload();
  f.back.rows = [row(1, "row 1", 2), row(2)];
  const afterChange = f.feed.reload();
  f.back.hold.resolve();
  await afterChange;
  assert.deepEqual(f.speakers(), [2, 1], "the changed speaker is shown once the change's reload settles");
  assert.equal(f.reads(), 2);
  await running;
  await settle();
  assert.equal(f.reads(), 2, "reloads asked for during one read are one more read");

  // The running reload holds the manual texts' read, begun before the text is stored.
  const first = deferred<void>();
  const second = deferred<void>();
  f.back.hold = first;
  const reading = f.feed.reload();
  f.back.hold = second;
  first.resolve();
  await settle();
  assert.ok(f.ipc.calls.some((call) => call.cmd === GET_VARIANTS), "the reload reads the texts");
  f.back.hold = null;
  const saving = f.feed.setManualText(f.back.rows[0]!, "直した");
  await settle();
  second.resolve();
  await saving;
  await reading;
  await settle();
  assert.equal(f.text(1), "直した", "the saved text survives the earlier read");
});

test("translation events: Reset clears, Streaming, Final and Error replace the text; other variants and instances are ignored", async () => {
  let seen: FeedState | null = null;
  const feed = new TranscriptFeed(new FakeIpc(), KEY, (s) => (seen = s));
  const variant = (text: string, type: TranscriptTextVariantV1["type"] = "translate"): TranscriptTextVariantV1 => ({
    type,
    lang: "English",
    text,
    modelName: null,
    modelVersion: null,
  });
  const steps: [string, Parameters<TranscriptFeed["onVariant"]>[0], { text: string; status: string }][] = [
    ["first piece", { instanceKey: KEY, transcriptionId: 7, variant: variant("Hel"), status: "Streaming" }, { text: "Hel", status: "Streaming" }],
    ["second piece", { instanceKey: KEY, transcriptionId: 7, variant: variant("Hello"), status: "Streaming" }, { text: "Hello", status: "Streaming" }],
    ["reset", { instanceKey: KEY, transcriptionId: 7, variant: variant(""), status: "Reset" }, { text: "", status: "Reset" }],
    ["after reset", { instanceKey: KEY, transcriptionId: 7, variant: variant("Hi"), status: "Streaming" }, { text: "Hi", status: "Streaming" }],
    ["final", { instanceKey: KEY, transcriptionId: 7, variant: variant("Hi there."), status: "Final" }, { text: "Hi there.", status: "Final" }],
    ["proofread variant", { instanceKey: KEY, transcriptionId: 7, variant: variant("x", "proofread"), status: "Streaming" }, { text: "Hi there.", status: "Final" }],
    ["other instance", { instanceKey: { idx: 9, version: 1 }, transcriptionId: 7, variant: variant("x"), status: "Reset" }, { text: "Hi there.", status: "Final" }],
    ["streamed again", { instanceKey: KEY, transcriptionId: 7, variant: variant("Hel"), status: "Streaming" }, { text: "Hel", status: "Streaming" }],
    ["cut by its bound", { instanceKey: KEY, transcriptionId: 7, variant: variant(""), status: "Error" }, { text: "", status: "Error" }],
  ];
  for (const [name, event, expected] of steps) {
    feed.onVariant(event);
    assert.deepEqual(seen ? (seen as FeedState).translations.get(7) : undefined, expected, name);
  }
});

test("a row shows the manual text, else the proofread one, else the recognised one", () => {
  const base: FeedState = { rows: [], manual: new Map(), proofread: new Map(), translations: new Map(), proofreading: new Map(), error: null };
  const cases: [string, Partial<FeedState>, string][] = [
    ["raw", {}, "row 1"],
    ["proofread", { proofread: new Map([[1, "校正"]]) }, "校正"],
    ["manual over proofread", { proofread: new Map([[1, "校正"]]), manual: new Map([[1, "手入力"]]) }, "手入力"],
    ["another row's manual text", { manual: new Map([[2, "手入力"]]) }, "row 1"],
  ];
  for (const [name, state, text] of cases) assert.equal(rowText({ ...base, ...state }, row(1)), text, name);
});

test("stopping stops the capture, then the engine, then post-processes; a failure ends the sequence", async () => {
  const ipc = new FakeIpc();
  await stopRecording(ipc, KEY);
  assert.deepEqual(ipc.calls, [
    { cmd: "transcript_pipeline_stop_capture" },
    { cmd: "engine_stop" },
    { cmd: "transcript_instance_postprocess", args: { key: KEY } },
  ]);

  const failing = new FakeIpc();
  failing.answer = (cmd) => (cmd === "transcript_pipeline_stop_capture" ? Promise.reject({ type: "Io", message: "busy" }) : Promise.resolve(null));
  await assert.rejects(stopRecording(failing, KEY), { message: "busy" });
  assert.deepEqual(failing.calls.map((call) => call.cmd), ["transcript_pipeline_stop_capture"]);
});

test("starting resets the set-up, re-lists the devices, finds the chosen ones by name and starts last", async () => {
  const listing = [
    { name: "USB", isDefault: false, deviceType: "Microphone" },
    { name: "Built-in", isDefault: true, deviceType: "Microphone" },
  ];
  const ipc = new FakeIpc();
  ipc.answer = (cmd) => Promise.resolve(cmd === "list_input_devices" ? listing : cmd === "engine_start" ? KEY : null);
  const plan = {
    devices: [
      { kind: "input" as const, name: "Built-in", outputs: ["Audio" as const, "Text" as const] },
      { kind: "loopback" as const, name: "Monitor", outputs: [] },
    ],
    audioFile: "/tmp/speech.wav",
    model: "TranscribeLightWeight" as const,
    outputDir: "/tmp/out",
    speakers: ["佐藤"],
  };
  assert.deepEqual(await startRecording(ipc, plan), KEY);
  assert.deepEqual(ipc.calls, [
    { cmd: "setup_reset" },
    { cmd: "list_input_devices" },
    { cmd: "setup_add_input_device_output", args: { device: 1, outputType: "Audio" } },
    { cmd: "setup_add_input_device_output", args: { device: 1, outputType: "Text" } },
    { cmd: "setup_add_audio_file_input", args: { filePath: "/tmp/speech.wav", outputType: "Text" } },
    { cmd: "setup_set_use_transcription_model_type", args: { modelType: "TranscribeLightWeight" } },
    { cmd: "setup_set_output_dir", args: { path: "/tmp/out" } },
    { cmd: "setup_set_speakers_from_store", args: { speakers: ["佐藤"] } },
    { cmd: "engine_start" },
  ]);

  const gone = new FakeIpc();
  gone.answer = (cmd) => Promise.resolve(cmd === "list_input_devices" ? [] : null);
  await assert.rejects(startRecording(gone, plan), /Built-in/);
  assert.ok(!gone.calls.some((call) => call.cmd === "engine_start"));
});

test("the session's controls follow the reported state: only live pipelines are paused or stopped", () => {
  const capturing = { isCapturing: true, isFinishing: false };
  const halted = { isCapturing: false, isFinishing: false };
  const finishing = { isCapturing: false, isFinishing: true };
  const idle = { waitingCount: 0, waitingDuration: { secs: 0, nanos: 0 }, isTranscribing: false };
  const queued = { waitingCount: 1, waitingDuration: { secs: 35, nanos: 0 }, isTranscribing: true };
  const none = { live: false, paused: false, cancelRemaining: false, postprocessing: false, close: false };
  const cases: [string, Parameters<typeof sessionControls>, ReturnType<typeof sessionControls>][] = [
    ["not read yet", [null, [], false, null], none],
    ["restored, no pipeline", ["Idle", [], false, null], { ...none, close: true }],
    ["recording", ["Transcribing", [capturing], false, queued], { ...none, live: true }],
    ["no status yet", ["Transcribing", [], false, null], { ...none, live: true }],
    ["every pipeline paused", ["Transcribing", [halted, halted], false, idle], { ...none, live: true, paused: true }],
    ["one pipeline still capturing", ["Transcribing", [halted, capturing], false, idle], { ...none, live: true }],
    ["stopped, audio still queued", ["Transcribing", [halted], true, queued], { ...none, cancelRemaining: true, close: true }],
    ["stopped, the queue done", ["Transcribing", [halted], true, idle], { ...none, close: true }],
    ["stopped, the backlog not heard yet", ["Transcribing", [halted], true, null], { ...none, close: true }],
    // 停止 pressed before the page was shown again, or by the quit: the pipelines say so.
    ["stopped elsewhere, audio still queued", ["Transcribing", [finishing, finishing], false, queued], { ...none, cancelRemaining: true, close: true }],
    ["stopped elsewhere, the queue done", ["Transcribing", [finishing], false, idle], { ...none, close: true }],
    ["one pipeline of two stopped so far", ["Transcribing", [finishing, halted], false, idle], { ...none, live: true, paused: true }],
    ["pipelines ended, LLM tasks running", ["Stopping", [halted], false, idle], { ...none, postprocessing: true, close: true }],
    ["stopped, LLM tasks running", ["Stopping", [], true, idle], { ...none, postprocessing: true, close: true }],
    ["the transcriber busy elsewhere while the LLM runs", ["Stopping", [], true, queued], { ...none, postprocessing: true, close: true }],
    ["both ended", ["Finished", [halted], true, idle], { ...none, close: true }],
    ["the file transcribed", ["Finished", [halted], false, idle], { ...none, close: true }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(sessionControls(...args), expected, name);
});

test("closing waits for the queued audio, then the LLM tasks, and says which with what is left", () => {
  const queued = { waitingCount: 1, waitingDuration: { secs: 34, nanos: 200_000_000 }, isTranscribing: true };
  const cases: [string, Parameters<typeof closingWait>, ReturnType<typeof closingWait>][] = [
    ["audio queued", ["Transcribing", queued], { kind: "transcription", left: "残り1件・約35秒分" }],
    ["the backlog not heard yet", ["Transcribing", null], { kind: "transcription", left: null }],
    ["LLM tasks running", ["Stopping", queued], { kind: "postprocess" }],
    ["both ended", ["Finished", null], null],
    ["restored", ["Idle", null], null],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(closingWait(...args), expected, name);
});

test("closing without waiting drops the queued audio and stops the LLM tasks", async () => {
  const ipc = new FakeIpc();
  await dropPendingWork(ipc, KEY);
  assert.deepEqual(ipc.calls, [
    { cmd: "transcript_pipeline_force_cancel_transcribe" },
    { cmd: "transcript_continue_without_llm_postprocess", args: { instanceKey: KEY } },
  ]);
});

test("a close outlives the page that asked for it, runs once, and a session closed meanwhile counts as closed", async () => {
  const ipc = new FakeIpc();
  let finalize = deferred<unknown>();
  let alive = true;
  ipc.answer = (cmd) => (cmd === "transcript_instance_finalize" ? finalize.promise : Promise.resolve(cmd === "transcript_instance_is_alive" ? alive : null));
  const closes = sessionCloses(ipc);
  assert.equal(sessionCloses(ipc), closes, "one registry per back end, kept while the page runs");
  let told = 0;
  const stop = closes.subscribe(() => told++);

  // Asked twice, once by the page shown again: one finalize.
  const first = closes.close(KEY);
  const second = closes.close(KEY);
  assert.deepEqual(closes.state(KEY), { closing: true, closed: false, failure: null });
  assert.equal(ipc.calls.filter((c) => c.cmd === "transcript_instance_finalize").length, 1);
  finalize.resolve(null);
  assert.deepEqual(await Promise.all([first, second]), [true, true]);
  await settle();
  assert.deepEqual(closes.state(KEY), { closing: false, closed: true, failure: null });
  assert.ok(told >= 2);

  // Refused while the session lives: the failure is kept for the page to show, and 閉じる may be
  // pressed again.
  const other = { idx: 2, version: 1 };
  finalize = deferred<unknown>();
  const refused = closes.close(other);
  finalize.reject({ type: "Other", details: "x", message: "refused" });
  assert.equal(await refused, false);
  await settle();
  assert.equal(closes.state(other).closed, false);
  assert.match(closes.state(other).failure ?? "", /refused/);

  // Refused because the session was closed meanwhile: closed, with no failure.
  alive = false;
  finalize = deferred<unknown>();
  const gone = closes.close(other);
  finalize.reject({ type: "Engine", details: { error: { type: "NotFound", details: "Transcript instance" } }, message: "Not found: Transcript instance" });
  assert.equal(await gone, true);
  await settle();
  assert.deepEqual(closes.state(other), { closing: false, closed: true, failure: null });
  stop();
});
