import assert from "node:assert/strict";
import { test } from "node:test";
import type { AudioPipelineStatus } from "../../../gui/web/src/generated/bindings";
import { type CaptureReport, captureReports, elapsedSeconds } from "../../../gui/web/src/pages/transcript/recording_elapsed";

function status(deviceId: number, captured: number, isCapturing: boolean, nowVolumeDb = -60): AudioPipelineStatus {
  return {
    name: `device ${deviceId}`,
    deviceId,
    audioQueueLen: [],
    nowVolume: 0,
    nowVolumeDb,
    noiseFloorDb: null,
    noiseFloorPos: null,
    isCapturing,
    capturedLength: { secs: Math.floor(captured), nanos: Math.round((captured % 1) * 1e9) },
  };
}

// The elapsed time the page shows after each status, read `later` ms after it came.
function shownAfter(steps: { at: number; statuses: AudioPipelineStatus[]; later: number }[], files: ReadonlySet<number> = new Set()) {
  let reports = new Map<number, CaptureReport>();
  return steps.map(({ at, statuses, later }) => {
    reports = captureReports(reports, statuses, files, at);
    return elapsedSeconds(reports.values(), at + later);
  });
}

test("a live recording's elapsed time is its captured audio, running on between statuses while it captures", () => {
  const cases = [
    {
      what: "grows with the captured audio and runs on between two statuses",
      steps: [
        { at: 0, statuses: [status(0, 0, true)], later: 0 },
        { at: 1000, statuses: [status(0, 1.25, true)], later: 500 },
        { at: 2000, statuses: [status(0, 2.5, true)], later: 0 },
      ],
      shown: [0, 1.75, 2.5],
    },
    {
      what: "a paused input stands still, however long the pause",
      steps: [
        { at: 0, statuses: [status(0, 4, true)], later: 0 },
        { at: 100, statuses: [status(0, 4.1, false)], later: 60_000 },
      ],
      shown: [4, 4.1],
    },
    {
      what: "an input that delivers nothing runs on a second past its figure at most",
      steps: [{ at: 0, statuses: [status(0, 3, true)], later: 10_000 }],
      shown: [4],
    },
    {
      what: "a status that changes only the meter is no newer word on the time",
      steps: [
        { at: 0, statuses: [status(0, 3, true)], later: 0 },
        { at: 800, statuses: [status(0, 3, true, -20)], later: 100 },
      ],
      shown: [3, 3.9],
    },
    {
      what: "the input that captured most tells the time",
      steps: [{ at: 0, statuses: [status(0, 7, false), status(1, 5, true)], later: 0 }],
      shown: [7],
    },
    {
      what: "no live input, no elapsed time",
      steps: [{ at: 0, statuses: [], later: 0 }],
      shown: [null],
    },
  ];
  for (const { what, steps, shown } of cases) assert.deepEqual(shownAfter(steps), shown, what);
});

test("an audio file's reading is no recording time", () => {
  const steps = [{ at: 0, statuses: [status(0, 2, true), status(1, 90, true)], later: 0 }];
  assert.deepEqual(shownAfter(steps, new Set([1])), [2]);
  assert.deepEqual(shownAfter([{ at: 0, statuses: [status(0, 90, true)], later: 0 }], new Set([0])), [null]);
});
