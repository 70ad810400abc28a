// Times as the pages show them.

import type { Duration } from "./generated/bindings";

// A duration of the back end's wire form in seconds.
export function durationSeconds(duration: Duration): number {
  return duration.secs + duration.nanos / 1e9;
}

// A position in a recording: mm:ss, minutes growing past 59.
export function clockText(seconds: number): string {
  const whole = Math.max(Math.floor(seconds), 0);
  const minutes = Math.floor(whole / 60);
  return `${String(minutes).padStart(2, "0")}:${String(whole % 60).padStart(2, "0")}`;
}

// A moment in the Japanese order, in local time: 2026/12/19 14:05. A text that is no date is
// shown as it is; a local "2026-12-19 14:05:09" without an offset is already in local time.
export function dateTimeText(text: string): string {
  const local = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(:\d{2})?$/.exec(text);
  if (local !== null) return `${local[1]}/${local[2]}/${local[3]} ${local[4]}:${local[5]}`;
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}
