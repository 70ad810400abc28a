import assert from "node:assert/strict";
import { test } from "node:test";
import { closeApplication, type ClosingState, FORCE_EXIT_OFFER_MS } from "../../../gui/web/src/closing";
import { deferred, FakeIpc, FakeTimer, settle } from "./fakes";

function start() {
  const ipc = new FakeIpc();
  const timer = new FakeTimer();
  const finalize = deferred<unknown>();
  ipc.answer = (cmd) => (cmd === "finalize_system" ? finalize.promise : Promise.resolve(null));
  const shown: ClosingState[] = [];
  const done = closeApplication(ipc, timer, (state) => shown.push(state));
  return { ipc, timer, finalize, shown, done, last: () => shown[shown.length - 1] };
}

test("a quick shutdown exits with status 0 and never offers the forced quit", async () => {
  const c = start();
  assert.deepEqual(c.last(), { closing: true, forceExitOffer: null });
  c.finalize.resolve(null);
  await c.done;
  assert.deepEqual(c.ipc.calls, [
    { cmd: "finalize_system" },
    { cmd: "plugin:process|exit", args: { code: 0 } },
  ]);
  c.timer.advance(FORCE_EXIT_OFFER_MS);
  assert.equal(c.last()!.forceExitOffer, null);
});

test("the forced quit is offered after 5 s, not before, and the exit still follows", async () => {
  const c = start();
  c.timer.advance(FORCE_EXIT_OFFER_MS - 1);
  assert.equal(c.last()!.forceExitOffer, null);
  c.timer.advance(1);
  assert.deepEqual(c.last(), { closing: true, forceExitOffer: { reason: null } });
  assert.deepEqual(c.ipc.calls.map((call) => call.cmd), ["finalize_system"]);
  c.finalize.resolve(null);
  await c.done;
  assert.equal(c.ipc.calls.at(-1)!.cmd, "plugin:process|exit");
});

test("a failed shutdown offers the forced quit with its text and does not exit", async () => {
  const c = start();
  c.finalize.reject({ type: "Io", message: "engine did not stop" });
  await c.done;
  await settle();
  assert.deepEqual(c.last(), { closing: true, forceExitOffer: { reason: "ファイルの読み書きに失敗しました。\nengine did not stop" } });
  assert.deepEqual(c.ipc.calls.map((call) => call.cmd), ["finalize_system"]);
  c.timer.advance(FORCE_EXIT_OFFER_MS);
  assert.equal(c.last()!.forceExitOffer!.reason, "ファイルの読み書きに失敗しました。\nengine did not stop");
});
