import assert from "node:assert/strict";
import { test } from "node:test";
import {
  addEngineError,
  ENGINE_ERROR_EVENT,
  ENGINE_ERRORS_KEPT,
  type EngineErrorEntry,
  NO_SESSION,
  noticesFor,
  withRow,
} from "../../../gui/web/src/engine_errors";
import type { TranscriptDataEvent } from "../../../gui/web/src/generated/bindings";
import { EventHub } from "../../../gui/web/src/hub";
import { FakeIpc, settle } from "./fakes";

test("an engine error event is listed with its kind's sentence and its message; the newest 50 are kept", () => {
  const ipc = new FakeIpc();
  const hub = new EventHub(ipc);
  let list: EngineErrorEntry[] = [];
  let id = 0;
  hub.subscribe(ENGINE_ERROR_EVENT, ({ payload }) => (list = addEngineError(list, payload, id++)));

  ipc.emit(ENGINE_ERROR_EVENT, { type: "SessionNotFound", message: "Session not found" });
  assert.deepEqual(list, [{ id: 0, text: "セッションが見つかりません。\nSession not found" }]);

  for (let i = 1; i <= ENGINE_ERRORS_KEPT; i++) ipc.emit(ENGINE_ERROR_EVENT, { type: "Io", message: `e${i}` });
  assert.equal(list.length, ENGINE_ERRORS_KEPT);
  assert.equal(list[0]!.text, "ファイルの読み書きに失敗しました。\ne1");
  assert.equal(list.at(-1)!.text, `ファイルの読み書きに失敗しました。\ne${ENGINE_ERRORS_KEPT}`);
});

test("the hub listens once per event and stops when its last subscriber leaves", async () => {
  const ipc = new FakeIpc();
  const hub = new EventHub(ipc);
  const seen: string[] = [];
  const leaveA = hub.subscribe("transcriber-event", ({ payload }) => seen.push(`a:${payload}`));
  const leaveB = hub.subscribe("transcriber-event", ({ payload }) => seen.push(`b:${payload}`));
  assert.equal(ipc.listeners.length, 1);

  ipc.emit("transcriber-event", "Ready");
  leaveA();
  ipc.emit("transcriber-event", "Loading");
  assert.deepEqual(seen, ["a:Ready", "b:Ready", "b:Loading"]);

  leaveB();
  await settle();
  assert.equal(ipc.listeners.length, 0);
  hub.subscribe("transcriber-event", () => {});
  assert.equal(ipc.listeners.length, 1);
});

test("a notice belongs to the sessions it concerns: the punctuation one to Japanese sessions only", () => {
  const row = (idx: number, lang: string): TranscriptDataEvent =>
    ({ length: 1, key: { idx, version: 1 }, changedTranscriptIds: [], data: { lang } }) as unknown as TranscriptDataEvent;
  const missing = ["Punctuation", "SpeakerEmbedding"];
  const steps: [string, TranscriptDataEvent, string[]][] = [
    ["a Japanese session", row(1, "Japanese"), missing],
    ["the next one, English", row(2, "English"), ["SpeakerEmbedding"]],
    ["a third one, Japanese again: the model is still missing", row(3, "Japanese"), missing],
    ["an English row within the Japanese session", row(3, "English"), missing],
  ];
  let session = NO_SESSION;
  assert.deepEqual(noticesFor(missing, session), ["SpeakerEmbedding"], "before any session");
  for (const [name, event, shown] of steps) {
    session = withRow(session, event);
    assert.deepEqual(noticesFor(missing, session), shown, name);
  }
});
