import assert from "node:assert/strict";
import { test } from "node:test";
import { addOptionalModelMissing, optionalModelMissingText } from "../../../gui/web/src/engine_errors";
import type { AudioPipelineStatus } from "../../../gui/web/src/generated/bindings";
import { withStatuses } from "../../../gui/web/src/pages/transcript/pipeline_statuses";
import { graphicsText } from "../../../gui/web/src/pages/settings/DiagnosticsTab";
import { startBlockers } from "../../../gui/web/src/pages/transcript/start_blockers";
import { dateTimeText } from "../../../gui/web/src/time_text";

function status(deviceId: number, isCapturing: boolean): AudioPipelineStatus {
  return {
    name: `device ${deviceId}`,
    deviceId,
    audioQueueLen: [],
    nowVolume: 0,
    nowVolumeDb: -60,
    noiseFloorDb: null,
    noiseFloorPos: null,
    isCapturing,
    capturedLength: { secs: 0, nanos: 0 },
  };
}

test("開始 is blocked for each missing part once it is known to be missing, in the order of the set-up", () => {
  const cases = [
    { readiness: { modelChosen: true, inputChosen: true, folderChosen: true }, blockers: [] },
    { readiness: { modelChosen: false, inputChosen: false, folderChosen: false }, blockers: ["model", "input", "folder"] },
    { readiness: { modelChosen: undefined, inputChosen: undefined, folderChosen: undefined }, blockers: [] },
    { readiness: { modelChosen: true, inputChosen: false, folderChosen: undefined }, blockers: ["input"] },
    { readiness: { modelChosen: false, inputChosen: true, folderChosen: true }, blockers: ["model"] },
  ] as const;
  for (const { readiness, blockers } of cases) assert.deepEqual(startBlockers(readiness), blockers, JSON.stringify(readiness));
});

test("pipeline statuses: a newer status replaces its device's, the others stay, in device order", () => {
  const read = [status(1, true), status(0, true)];
  assert.deepEqual(withStatuses(read, []), [status(0, true), status(1, true)]);
  // An event that came before the read's answer wins over it.
  assert.deepEqual(withStatuses(read, [status(1, false)]), [status(0, true), status(1, false)]);
  assert.deepEqual(withStatuses([], [status(2, false)]), [status(2, false)]);
});

test("a missing optional model is listed once however often it is told", () => {
  let list: string[] = [];
  list = addOptionalModelMissing(list, "Punctuation");
  list = addOptionalModelMissing(list, "SpeakerEmbedding");
  list = addOptionalModelMissing(list, "Punctuation");
  list = addOptionalModelMissing(list, "SpeakerEmbedding");
  assert.deepEqual(list, ["Punctuation", "SpeakerEmbedding"]);
});

test("each missing optional model's notice says what is not done; an unknown one is named", () => {
  assert.deepEqual(["Punctuation", "SpeakerEmbedding", "Future"].map(optionalModelMissingText), [
    "句読点モデルが入っていないため、日本語の文字起こしに読点（、）と句点（。）を付けていません。",
    "話者モデルが入っていないため、話者を区別していません。",
    "Future",
  ]);
});

test("a graphics device's memory figures are labelled in Japanese; other descriptions stay", () => {
  assert.equal(graphicsText("GPU (Discrete) - Memory: 8.00 GiB, Used: 2.00 GiB"), "GPU (Discrete)（メモリ 8.00 GiB、使用中 2.00 GiB）");
  assert.equal(graphicsText("GPU (Discrete)"), "GPU (Discrete)");
});

test("the history's dates read one way whether the list's RFC 3339 or the search's local form", () => {
  const listed = new Date(2026, 2, 1, 10, 5, 9);
  const offset = -listed.getTimezoneOffset();
  const sign = offset >= 0 ? "+" : "-";
  const two = (n: number) => String(Math.abs(n)).padStart(2, "0");
  const rfc3339 = `2026-03-01T10:05:09${sign}${two(Math.trunc(offset / 60))}:${two(offset % 60)}`;
  assert.equal(dateTimeText(rfc3339), "2026/03/01 10:05");
  assert.equal(dateTimeText("2026-03-01 10:05:09"), "2026/03/01 10:05");
  assert.equal(dateTimeText("不明"), "不明");
});
