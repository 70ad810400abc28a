import assert from "node:assert/strict";
import { test } from "node:test";
import { loadDeveloperTools } from "../../../gui/web/src/pages/settings/dev_gate";
import { proofreadPlan } from "../../../gui/web/src/pages/settings/proofread_model";
import { applySetting } from "../../../gui/web/src/pages/settings/setting";
import { FakeIpc } from "./fakes";

test("the developer section loads only in developer mode, and calls no developer command otherwise", async () => {
  for (const devMode of [false, true]) {
    const ipc = new FakeIpc();
    const models = [{ name: "local", path: "/models/local.bin" }];
    ipc.answer = (cmd) => Promise.resolve(cmd === "settings_is_dev_mode" ? devMode : models);
    const tools = await loadDeveloperTools(ipc);
    assert.deepEqual(tools, devMode ? { localModels: models } : null);
    const devCalls = ipc.calls.filter((call) => call.cmd.startsWith("dev_features_"));
    assert.equal(devCalls.length, devMode ? 1 : 0);
  }
});

test("a setter that succeeds keeps the new value without reading it back", async () => {
  const ipc = new FakeIpc();
  const outcome = await applySetting(ipc, "settings_get_audio_encoder", "settings_set_audio_encoder", { encoder: "flac" }, "flac");
  assert.deepEqual(outcome, { value: "flac", error: null });
  assert.deepEqual(ipc.calls, [{ cmd: "settings_set_audio_encoder", args: { encoder: "flac" } }]);
});

test("after a failed setter the getter's value is shown with the failure's text", async () => {
  const cases = [
    // The save failed but the value was kept in memory.
    { getter: () => Promise.resolve("flac"), expected: { value: "flac", error: "ファイルの読み書きに失敗しました。\ndisk full" } },
    { getter: () => Promise.reject({ message: "gone" }), expected: { value: undefined, error: "ファイルの読み書きに失敗しました。\ndisk full" } },
  ];
  for (const { getter, expected } of cases) {
    const ipc = new FakeIpc();
    ipc.answer = (cmd) => (cmd === "settings_set_audio_encoder" ? Promise.reject({ type: "Io", message: "disk full" }) : getter());
    const outcome = await applySetting(ipc, "settings_get_audio_encoder", "settings_set_audio_encoder", { encoder: "flac" }, "flac");
    assert.deepEqual(outcome, expected);
    assert.deepEqual(ipc.calls.map((call) => call.cmd), ["settings_set_audio_encoder", "settings_get_audio_encoder"]);
  }
});

test("the page names the model that proofreads as the recording's set-up chooses it", () => {
  const Q = "LLMQwen3_4BInstruct2507";
  const G = "Gemma4_E4B_IT";
  const cases: [string, Parameters<typeof proofreadPlan>, ReturnType<typeof proofreadPlan>][] = [
    ["no mode stored, summaries on: the summary model", [null, true, Q, G], { model: Q }],
    ["no mode stored, no summary model: the default one", [null, true, null, G], { model: G }],
    ["no mode stored, summaries off", [null, false, Q, G], { none: "summaryOff" }],
    ["same as the summary", ["SameAsSummarize", true, Q, G], { model: Q }],
    ["same as the summary, summaries off", ["SameAsSummarize", false, Q, G], { none: "summaryOff" }],
    ["a model of its own, summaries off", [{ Enabled: "LLMQwen3_1_7B" }, false, Q, G], { model: "LLMQwen3_1_7B" }],
    ["no proofreading", ["Disabled", true, Q, G], { none: "disabled" }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(proofreadPlan(...args), expected, name);
});
