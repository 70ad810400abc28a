import type { AudioPipelineStatus } from "../../generated/bindings";
import { durationSeconds } from "../../time_text";

// How far past its last figure a capturing input's time runs on the page's clock. The statuses
// come with every captured chunk, so this only bridges the gap between two of them; an input
// that has stopped delivering audio does not run ahead of what it recorded.
export const TICK_LIMIT_MS = 1000;

// What one live input last reported: the audio it had captured, in seconds, whether it was
// capturing, and when (milliseconds on the page's clock) that figure was first seen.
export interface CaptureReport {
  seconds: number;
  capturing: boolean;
  seenAt: number;
}

// The reports of the live inputs among `pipelines` (those not in `files`). A report whose figure
// and capture are unchanged keeps the moment it was first seen: a status that changed only the
// meter is no newer word on the time.
export function captureReports(
  before: ReadonlyMap<number, CaptureReport>,
  pipelines: readonly AudioPipelineStatus[],
  files: ReadonlySet<number>,
  now: number,
): Map<number, CaptureReport> {
  const reports = new Map<number, CaptureReport>();
  for (const status of pipelines) {
    if (files.has(status.deviceId)) continue;
    const seconds = durationSeconds(status.capturedLength);
    const earlier = before.get(status.deviceId);
    const same = earlier !== undefined && earlier.seconds === seconds && earlier.capturing === status.isCapturing;
    reports.set(status.deviceId, same ? earlier : { seconds, capturing: status.isCapturing, seenAt: now });
  }
  return reports;
}

// A live recording's elapsed time in seconds at `now`: the most audio one of its live inputs has
// captured, the figure the session's duration is taken from (a pause counts nothing), running
// on with the clock while that input captures. Null without a live input.
export function elapsedSeconds(reports: Iterable<CaptureReport>, now: number): number | null {
  let most: number | null = null;
  for (const report of reports) {
    const running = report.capturing ? Math.min(Math.max(now - report.seenAt, 0), TICK_LIMIT_MS) / 1000 : 0;
    most = Math.max(most ?? 0, report.seconds + running);
  }
  return most;
}
