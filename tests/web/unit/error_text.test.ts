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

test("a kind's sentence fits every place the kind comes from, and a known cause under a general kind is said", () => {
  const cases: [string, unknown, string][] = [
    // KeyNotFound is a stale session, input or history key, never an API key.
    ["a closed session's key", { type: "KeyNotFound", message: "Key not found" }, "指定した項目が見つかりません。閉じられたか、削除された可能性があります。\nKey not found"],
    [
      "an answer cut at the length limit",
      { type: "Other", details: "completion stopped because it reached a length limit", message: "completion stopped because it reached a length limit" },
      "モデルの回答が長さの上限に達したため、途中で止めました。\ncompletion stopped because it reached a length limit",
    ],
    [
      "a host that cannot be resolved, under a general kind",
      { type: "Other", details: "x", message: "Internet request error: Couldn't resolve host name" },
      "インターネットからの取得に失敗しました。接続を確認してください。\nInternet request error: Couldn't resolve host name",
    ],
    [
      "a file that is no audio, under an engine kind the page does not know",
      { type: "Engine", details: { error: { type: "NewKind" } }, message: "Audio decoding error: notes.txt: unsupported file format: .txt" },
      "音声ファイルを読み込めません。\nAudio decoding error: notes.txt: unsupported file format: .txt",
    ],
    // A kind with a sentence of its own keeps it, whatever its text names.
    ["a kind of its own", { type: "Connection", message: "Internet request error: x" }, "サーバーに接続できませんでした。\nInternet request error: x"],
    ["a general kind with an unknown cause", { type: "Other", message: "something else" }, "処理に失敗しました。\nsomething else"],
  ];
  for (const [name, rejection, text] of cases) assert.equal(errorText(rejection), text, name);
});

test("a folder or audio file that cannot be opened says so once, with the cause beneath", () => {
  const cases: [string, unknown, string][] = [
    [
      "the opener's cause",
      { type: "SaveDirectory", details: { error: "OpenFailed" }, message: 'failed to open "/rec": No application is registered as handling this file' },
      '保存先フォルダーを開けません。\nfailed to open "/rec": No application is registered as handling this file',
    ],
    [
      "no cause: the back end's sentence alone",
      { type: "SaveDirectory", details: { error: "OpenFailed" }, message: "保存先フォルダーを開けません。フォルダーのアクセス権を確認してください" },
      "保存先フォルダーを開けません。フォルダーのアクセス権を確認してください",
    ],
    [
      "the audio file's cause",
      { type: "AudioPlaybackSource", details: { error: "OpenFailed" }, message: "Permission denied (os error 13)" },
      "元の音声を再生できません。\nPermission denied (os error 13)",
    ],
    [
      "a folder that is gone keeps both sentences",
      { type: "SaveDirectory", details: { error: "NotFound" }, message: "保存先フォルダーが見つかりません。移動または削除されていないか確認してください" },
      "保存先フォルダーを開けません。\n保存先フォルダーが見つかりません。移動または削除されていないか確認してください",
    ],
  ];
  for (const [name, rejection, text] of cases) assert.equal(errorText(rejection), text, name);
});
