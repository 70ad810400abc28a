import assert from "node:assert/strict";
import { test } from "node:test";
import { errorText } from "../../../gui/web/src/error_text";

test("every rejection form shows a Japanese sentence for its kind above the back end's text", () => {
  const cases: [string, unknown, string][] = [
    [
      "CommandError",
      { type: "FeatureNotEnabled", message: "setup_state: recording control is not built yet" },
      "この機能は有効になっていません。\nsetup_state: recording control is not built yet",
    ],
    [
      "engine error by its own kind",
      { type: "Engine", details: { error: { type: "AudioDecoding", details: "x" } }, message: "Audio decoding error: noise.wav: no audio" },
      "音声ファイルを読み込めません。\nAudio decoding error: noise.wav: no audio",
    ],
    ["empty output folder", { type: "OutputDirNotSet", message: "Output directory is not set" }, "保存先フォルダーが選ばれていません。\nOutput directory is not set"],
    ["a text written for the user stands alone", { type: "DisplayToUser", details: "モデルを選択してください。", message: "Error: モデルを選択してください。" }, "モデルを選択してください。"],
    ["a text for the user without its text as details keeps the message", { type: "DisplayToUser", message: "Error: x" }, "Error: x"],
    ["decoding error", "invalid type: string \"a\", expected usize", "コマンドの引数を読み取れませんでした。\ninvalid type: string \"a\", expected usize"],
    ["the page's own failure", new Error("デバイスが見つかりません: USB"), "デバイスが見つかりません: USB"],
    ["empty message: the sentence alone", { type: "Io", message: "" }, "ファイルの読み書きに失敗しました。"],
    ["a kind unknown to the page", { type: "NewKind", message: "m" }, "エラーが発生しました。\nm"],
    ["an engine kind unknown to the page", { type: "Engine", details: { error: { type: "NewKind" } }, message: "m" }, "エラーが発生しました。\nm"],
    ["object without a message", { type: "Io" }, 'エラーが発生しました。\n{"type":"Io"}'],
    ["null", null, "エラーが発生しました。\nnull"],
  ];
  for (const [name, rejection, text] of cases) assert.equal(errorText(rejection), text, name);
});
