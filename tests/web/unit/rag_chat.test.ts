import assert from "node:assert/strict";
import { test } from "node:test";
import type { RagChat, RagMessage, RagReference, RagSource } from "../../../gui/web/src/generated/bindings";
import { linkMarkers, streamingText } from "../../../gui/web/src/pages/rag/answer_markers";
import { Conversation, type ConversationState } from "../../../gui/web/src/pages/rag/conversation";
import { imagesAllowed } from "../../../gui/web/src/pages/rag/image_gate";
import { applyProgress, progressBar, type SourceProgress } from "../../../gui/web/src/pages/rag/ingest_progress";
import { SourceChoices } from "../../../gui/web/src/pages/rag/source_choices";
import { availableRoutes } from "../../../gui/web/src/routes";
import { deferred, FakeIpc, settle } from "./fakes";

const CHAT = 7;

function message(id: number, role: "user" | "assistant", content: string, status = "completed", streamKey: string | null = null): RagMessage {
  return {
    id, role, content, status: status as RagMessage["status"], streamKey, createdAt: "2026-12-19T08:00:00+00:00",
    sourceIds: null, attachedTranscriptHistories: null, attachedImages: null, references: null,
  };
}

// A chat back end holding `stored` messages; `send` is answered when the test settles it.
function chatOver(stored: RagMessage[]) {
  const ipc = new FakeIpc();
  const back = { stored, send: deferred<unknown>() };
  ipc.answer = (cmd, args) => {
    if (cmd === "rag_chats_get") return Promise.resolve({ id: CHAT, title: "t", sources: [], messages: [...back.stored], createdAt: "", updatedAt: "" });
    if (cmd === "rag_messages_list") return Promise.resolve({ messages: back.stored.slice(-(args!.limit as number)) });
    if (cmd === "rag_messages_send") return back.send.promise;
    return Promise.resolve(null);
  };
  let state: ConversationState | null = null;
  let keys = 0;
  const conversation = new Conversation(ipc, CHAT, (s) => (state = s), () => `key-${++keys}`);
  const piece = (key: string, choice: string) => conversation.onPiece({ streamKey: key, choice });
  const storeAnswer = (key: string, question: string, content: string, status: string) => {
    const id = back.stored.length + 1;
    back.stored.push(message(id, "user", question), message(id + 1, "assistant", content, status, key));
    return { acceptedMessage: back.stored[id - 1], assistantMessage: null, streamKey: key };
  };
  return { ipc, back, conversation, piece, storeAnswer, state: () => state!, calls: (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd) };
}

test("pieces stream into the answer of their own key, also before the send has answered", async () => {
  const c = chatOver([]);
  await c.conversation.open();
  const first = c.conversation.send("一つ目", []);
  assert.deepEqual(c.calls("rag_messages_send")[0]!.args!.streamKey, "key-1", "the key is handed to the send");
  c.piece("key-1", "こん");
  const firstSend = c.back.send;
  c.back.send = deferred<unknown>();
  const second = c.conversation.send("二つ目", []);
  c.piece("key-2", "B");
  c.piece("key-1", "にちは");
  c.piece("other", "ignored");
  assert.deepEqual([...c.state().live], [["key-1", "こんにちは"], ["key-2", "B"]]);
  assert.deepEqual(c.state().drafts.map((d) => d.content), ["一つ目", "二つ目"]);

  firstSend.resolve(c.storeAnswer("key-1", "一つ目", "", "streaming"));
  await first;
  assert.equal(c.state().live.get("key-1"), "こんにちは", "the stored answer in progress keeps its streamed text");
  assert.deepEqual(c.state().drafts.map((d) => d.content), ["二つ目"]);

  c.back.stored[1] = message(2, "assistant", "こんにちは", "completed", "key-1");
  c.conversation.onEnd({ streamKey: "key-1" });
  await settle();
  assert.equal(c.state().live.has("key-1"), false, "the end re-reads the stored answer");
  assert.equal(c.state().messages.find((m) => m.id === 2)!.status, "completed");
  assert.equal(c.state().live.get("key-2"), "B");
  c.back.send.resolve(c.storeAnswer("key-2", "二つ目", "", "streaming"));
  await second;
});

test("a failed answer shows its error without an end event; a refused send takes its draft back", async () => {
  const c = chatOver([]);
  await c.conversation.open();
  const sent = c.conversation.send("質問", []);
  c.back.send.resolve(c.storeAnswer("key-1", "質問", "", "streaming"));
  await sent;
  c.piece("key-1", "途中");
  c.back.stored[1] = message(2, "assistant", "", "failed", "key-1");
  c.conversation.onError({ streamKey: "key-1", error: { type: "Internal", message: "壊れました" } as never });
  await settle();
  assert.equal(c.state().failures.get("key-1"), "内部エラーが発生しました。\n壊れました");
  assert.equal(c.state().live.has("key-1"), false);
  assert.equal(c.state().messages[1]!.status, "failed");
  assert.deepEqual(c.conversation.answering(), []);

  c.back.send = deferred<unknown>();
  const refused = c.conversation.send("もう一度", []);
  c.back.send.reject({ type: "DisplayToUser", message: "RAG Chatで使用するモデルを選択してください。" });
  await assert.rejects(refused, { message: "RAG Chatで使用するモデルを選択してください。" });
  assert.deepEqual(c.state().drafts, []);
  assert.equal(c.state().live.size, 0);

  // A send that fails once the question is stored shows the stored question.
  c.back.send = deferred<unknown>();
  const late = c.conversation.send("保存後に失敗", []);
  c.back.stored.push(message(3, "user", "保存後に失敗"));
  c.back.send.reject({ type: "NotInitialized", message: "Not initialized: LLM" });
  await assert.rejects(late);
  await settle();
  assert.equal(c.state().messages.at(-1)!.content, "保存後に失敗");
});

test("a cancel before the stream starts is sent with the answer's key, and the answer ends cancelled", async () => {
  const c = chatOver([]);
  await c.conversation.open();
  const sent = c.conversation.send("質問", []);
  assert.deepEqual(c.conversation.answering(), ["key-1"], "stopping is offered from the moment of sending");
  await c.conversation.cancel("key-1");
  assert.deepEqual(c.calls("rag_messages_cancel_stream").map((call) => call.args), [{ streamKey: "key-1" }]);
  // The answer ends before the send has answered: the read brings the question and the answer.
  const response = c.storeAnswer("key-1", "質問", "", "cancelled");
  c.conversation.onEnd({ streamKey: "key-1" });
  await settle();
  assert.deepEqual(c.state().messages.map((m) => m.status), ["completed", "cancelled"]);
  assert.deepEqual(c.state().drafts, [], "the stored question replaces its draft");
  c.back.send.resolve(response);
  await sent;
  assert.deepEqual(c.state().messages.map((m) => m.id), [1, 2]);
  assert.deepEqual(c.conversation.answering(), []);
});

test("an answer stored in progress when the chat opens is followed to its end by its key", async () => {
  const c = chatOver([message(1, "user", "q"), message(2, "assistant", "", "streaming", "old")]);
  await c.conversation.open();
  assert.deepEqual(c.conversation.answering(), ["old"]);
  c.piece("old", "late piece");
  assert.equal(c.state().live.has("old"), false, "pieces of an answer begun elsewhere are not shown half");
  c.back.stored[1] = message(2, "assistant", "全文", "completed", "old");
  c.conversation.onEnd({ streamKey: "old" });
  await settle();
  assert.equal(c.state().messages[1]!.content, "全文");
  c.conversation.onEnd({ streamKey: "unknown" });
  await settle();
  assert.equal(c.calls("rag_messages_list").length, 1, "another chat's end reads nothing");
});

test("an answer ending while the chat opens is read again; a read begun earlier never replaces a later one", async () => {
  const c = chatOver([message(1, "user", "q"), message(2, "assistant", "", "streaming", "k")]);
  const held = deferred<void>();
  const answer = c.ipc.answer;
  c.ipc.answer = async (cmd, args) => {
    const snapshot = await answer(cmd, args);
    if (cmd === "rag_chats_get") await held.promise;
    return snapshot;
  };
  const opening = c.conversation.open();
  c.back.stored[1] = message(2, "assistant", "完了", "completed", "k");
  await settle();
  c.conversation.onEnd({ streamKey: "k" });
  await settle();
  held.resolve();
  await opening;
  await settle();
  assert.equal(c.state().messages[1]!.status, "completed", "the end came while the opening read was out");
  assert.equal(c.calls("rag_messages_list").length, 1);

  const failing = chatOver([message(1, "user", "q"), message(2, "assistant", "", "streaming", "f")]);
  failing.conversation.onError({ streamKey: "f", error: { type: "Internal", message: "失敗" } as never });
  await failing.conversation.open();
  await settle();
  assert.equal(failing.state().failures.get("f"), "内部エラーが発生しました。\n失敗", "a failure seen before the answer was known is shown with it");
  assert.deepEqual(failing.conversation.answering(), []);
});

test("older messages come in pages before the oldest shown", async () => {
  const stored = Array.from({ length: 260 }, (_, i) => message(i + 1, i % 2 === 0 ? "user" : "assistant", `m${i + 1}`));
  const c = chatOver(stored.slice(60));
  await c.conversation.open();
  assert.equal(c.state().hasOlder, true);
  c.ipc.answer = (_cmd, args) => {
    const before = args!.before as number;
    return Promise.resolve({ messages: stored.filter((m) => m.id < before).slice(-(args!.limit as number)) });
  };
  await c.conversation.loadOlder();
  assert.deepEqual(c.calls("rag_messages_list").at(-1)!.args, { chatId: CHAT, limit: 50, before: 61 });
  assert.equal(c.state().messages[0]!.id, 11);
  assert.equal(c.state().hasOlder, true);
  await c.conversation.loadOlder();
  assert.equal(c.state().messages.length, 260);
  assert.equal(c.state().hasOlder, false);
});

function reference(rank: number): RagReference {
  return {
    id: `ref_${rank}`, rank, title: `資料${rank}`,
    source: { type: "file", sourceId: 1, name: "a.txt", path: "/d/a.txt", mimeType: null },
    locator: { type: "wholeSource" }, excerpt: { text: `抜粋${rank}`, snippetHtml: null }, retrieval: null,
  };
}

test("markers become links to their references; a number without one stays text", () => {
  const refs = [reference(1), reference(2)];
  const shape = (text: string, references: RagReference[] | null = refs) =>
    linkMarkers(text, references).map((p) => ("marker" in p ? p.marker : p.text));
  const cases: [string, (string | number)[], RagReference[] | null][] = [
    ["答え<<ref:1>>", ["答え", 1], refs],
    ["<<ref:1>><<ref:2>>です", [1, 2, "です"], refs],
    ["前<<ref:3>>後<<ref:2>>", ["前<<ref:3>>後", 2], refs],
    ["<<ref:1>>", ["<<ref:1>>"], null],
    ["[1] <<ref:x>> <<ref:01>>", ["[1] <<ref:x>> ", 1], refs],
    ["", [], refs],
  ];
  for (const [text, expected, references] of cases) assert.deepEqual(shape(text, references ?? []), expected, text);
  const linked = linkMarkers("<<ref:2>>", refs)[0]!;
  assert.ok("reference" in linked && linked.reference.id === "ref_2");
});

test("progress is kept per source; done or failed ends it and re-reads the list; total 0 is indeterminate", () => {
  let running: ReadonlyMap<number, SourceProgress> = new Map();
  const step = (sourceId: number | null, phase: string, done = 0, total = 0) => {
    const outcome = applyProgress(running, { sourceId, phase: phase as never, done, total, path: "/d" });
    running = outcome.running;
    return outcome.reread;
  };
  assert.equal(step(1, "enumerating"), false);
  assert.deepEqual(progressBar(running.get(1)), {}, "total 0 shows an indeterminate bar");
  assert.equal(step(2, "ingesting", 1, 4), false);
  assert.equal(step(1, "ingesting", 3, 3), false);
  assert.deepEqual(progressBar(running.get(1)), { value: 3, max: 3 });
  assert.deepEqual(progressBar(running.get(2)), { value: 1, max: 4 }, "each source has its own bar");
  assert.equal(step(null, "ingesting", 1, 1), false, "a folder command's event names no source");
  assert.equal(step(2, "failed"), true);
  assert.deepEqual([...running.keys()], [1]);
  assert.equal(step(1, "done", 3, 3), true);
  assert.equal(running.size, 0);
});

test("the chat is listed unless the back end says it has none; images only for a model that reads them", async () => {
  const ids = (rag: boolean | null) => availableRoutes(rag === null ? null : { rag }).map((r) => r.id);
  assert.ok(ids(null).includes("rag"));
  assert.ok(ids(true).includes("rag"));
  assert.deepEqual(ids(false), ["transcript", "transcript-history", "settings", "ai-models"]);

  const ipc = new FakeIpc();
  const vision = new Map<string, unknown>([["Vision", true], ["Text", false]]);
  ipc.answer = (_cmd, args) => (args!.modelType === "Broken" ? Promise.reject({ message: "x" }) : Promise.resolve(vision.get(args!.modelType as string)));
  assert.equal(await imagesAllowed(ipc, null), false);
  assert.equal(ipc.calls.length, 0, "no model chosen: nothing to ask");
  assert.equal(await imagesAllowed(ipc, "Vision" as never), true);
  assert.equal(await imagesAllowed(ipc, "Text" as never), false);
  assert.equal(await imagesAllowed(ipc, "Broken" as never), false);
  assert.deepEqual(ipc.calls[0], { cmd: "model_is_vision_capable", args: { modelType: "Vision" } });
});

// A chat back end whose source changes are answered, in order, only when the test says so.
function sourcesOver(initial: number[]) {
  const ipc = new FakeIpc();
  const chat = (ids: number[]): RagChat => ({ id: CHAT, title: "t", sources: ids.map((id) => ({ id }) as RagSource), messages: [], createdAt: "", updatedAt: "" });
  const replies: { ids: number[]; reply: ReturnType<typeof deferred<unknown>> }[] = [];
  ipc.answer = (cmd, args) => {
    assert.equal(cmd, "rag_chats_set_sources");
    const reply = deferred<unknown>();
    replies.push({ ids: args!.sourceIds as number[], reply });
    return reply.promise;
  };
  const shown: number[][] = [];
  const choices = new SourceChoices(ipc, chat(initial), (c) => shown.push(c.sources.map((s) => s.id)), () => {});
  let answered = 0;
  // Answers the oldest change not yet answered with what it asked for, or refuses it.
  const answer = async (refusal?: string) => {
    const next = replies[answered++];
    assert.ok(next, "a change is waiting for its answer");
    if (refusal === undefined) next.reply.resolve(chat(next.ids));
    else next.reply.reject({ message: refusal });
    await settle();
  };
  const sent = () => replies.map((r) => r.ids);
  const uses = (...ids: number[]) => ids.map((id) => choices.uses(id));
  return { choices, answer, sent, shown, uses, chat };
}

test("source ticks go one after another, each from the chat the previous one answered", async () => {
  const c = sourcesOver([5]);
  const first = c.choices.set(1, true);
  const second = c.choices.set(2, true);
  const third = c.choices.set(5, false);
  await settle();
  assert.deepEqual(c.sent(), [[5, 1]], "only the first change is on its way");
  assert.deepEqual(c.uses(1, 2, 5), [true, true, false], "the boxes show the changes on their way");
  assert.equal(c.choices.busy, true);

  await c.answer();
  assert.deepEqual(c.sent(), [[5, 1], [5, 1, 2]], "the second is built from the first one's answer");
  await c.answer();
  await c.answer();
  await Promise.all([first, second, third]);
  assert.deepEqual(c.sent(), [[5, 1], [5, 1, 2], [1, 2]]);
  assert.deepEqual(c.shown, [[5, 1], [5, 1, 2], [1, 2]], "every answered chat is handed on");
  assert.equal(c.choices.busy, false);
  assert.deepEqual(c.uses(1, 2, 5), [true, true, false]);
});

test("a refused source change shows the chat as it is, and the changes behind it still go", async () => {
  const c = sourcesOver([]);
  const refused = c.choices.set(1, true);
  const next = c.choices.set(2, true);
  await settle();
  await c.answer("FOREIGN KEY constraint failed");
  await assert.rejects(refused, { message: "FOREIGN KEY constraint failed" });
  assert.deepEqual(c.uses(1, 2), [false, true]);
  await c.answer();
  await next;
  assert.deepEqual(c.sent(), [[1], [2]], "the next change starts from the chat as it still is");
  assert.deepEqual(c.uses(1, 2), [false, true]);
});

test("the chat read elsewhere is followed only while no source change is on its way", async () => {
  const c = sourcesOver([]);
  c.choices.follow(c.chat([3]));
  assert.deepEqual(c.uses(3), [true]);
  const tick = c.choices.set(4, true);
  await settle();
  c.choices.follow(c.chat([]));
  assert.deepEqual(c.uses(3, 4), [true, true], "an older read does not undo the change on its way");
  await c.answer();
  await tick;
  assert.deepEqual(c.sent(), [[3, 4]]);
  c.choices.follow({ ...c.chat([9]), id: CHAT + 1 });
  assert.deepEqual(c.uses(3, 9), [true, false], "another chat's sources are not taken");
});

test("a deleted source is named by no later change, and a change waiting for it is not sent", async () => {
  const c = sourcesOver([1, 2]);
  const first = c.choices.set(3, true);
  const waitingForDeleted = c.choices.set(2, false);
  await settle();
  c.choices.forget(2);
  await c.answer();
  await Promise.all([first, waitingForDeleted]);
  assert.deepEqual(c.sent(), [[1, 2, 3]], "only the change already on its way was sent");

  // The answer was read before the deletion and still lists the source.
  const later = c.choices.set(4, true);
  await settle();
  await c.answer();
  await later;
  assert.deepEqual(c.sent().at(-1), [1, 3, 4]);
});

test("an answer streaming in shows no marker, whole or begun, until its references come", () => {
  const cases: [string, string][] = [
    ["会議は火曜です<<ref:1>>。", "会議は火曜です。"],
    ["会議は火曜です<", "会議は火曜です"],
    ["会議は火曜です<<re", "会議は火曜です"],
    ["会議は火曜です<<ref:1", "会議は火曜です"],
    ["会議は火曜です<<ref:12>", "会議は火曜です"],
    ["a < b", "a < b"],
    ["1 << 2 なので", "1 << 2 なので"],
    ["<<ref:1>><<ref:2>>", ""],
  ];
  for (const [text, shown] of cases) assert.equal(streamingText(text), shown, text);
});
