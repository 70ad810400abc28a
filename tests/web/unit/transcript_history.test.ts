import assert from "node:assert/strict";
import { test } from "node:test";
import { ContentSearch, markTerm, type SearchState } from "../../../gui/web/src/pages/transcript-history/content_search";
import { buildQuery, NO_FILTERS } from "../../../gui/web/src/pages/transcript-history/history_query";
import { completionRateText, durationText } from "../../../gui/web/src/pages/transcript-history/statistics_text";
import { UpdateThrottle } from "../../../gui/web/src/pages/transcript-history/update_throttle";
import { deferred, FakeIpc, FakeTimer, settle } from "./fakes";

test("a range is a condition only with both bounds, and the page sets limit and offset", () => {
  const cases = [
    { change: {}, expect: { dateFrom: null, dateTo: null, speakerCountMin: null, speakerCountMax: null, durationMin: null, durationMax: null } },
    { change: { dateFrom: "2026-03-01" }, expect: { dateFrom: null, dateTo: null } },
    { change: { dateTo: "2026-03-01" }, expect: { dateFrom: null, dateTo: null } },
    { change: { speakersMin: "2" }, expect: { speakerCountMin: null, speakerCountMax: null } },
    { change: { durationMaxMinutes: "5" }, expect: { durationMin: null, durationMax: null } },
    { change: { speakersMin: "0", speakersMax: "3" }, expect: { speakerCountMin: 0, speakerCountMax: 3 } },
    { change: { durationMinMinutes: "1.5", durationMaxMinutes: "10" }, expect: { durationMin: 90, durationMax: 600 } },
    { change: { speakersMin: "-1", speakersMax: "3" }, expect: { speakerCountMin: null, speakerCountMax: null } },
  ];
  for (const { change, expect } of cases) {
    const query = buildQuery({ ...NO_FILTERS, ...change }, 0);
    for (const [key, value] of Object.entries(expect)) {
      assert.equal(query[key as keyof typeof query], value, `${JSON.stringify(change)}: ${key}`);
    }
  }
  const both = buildQuery({ ...NO_FILTERS, dateFrom: "2026-03-01", dateTo: "2026-03-02" }, 2);
  assert.match(both.dateFrom!, /^2026-03-01T00:00:00[+-]\d{2}:\d{2}$/);
  assert.match(both.dateTo!, /^2026-03-02T23:59:59[+-]\d{2}:\d{2}$/);
  // Typed in the Japanese order; a day that does not exist is no bound.
  const typed = buildQuery({ ...NO_FILTERS, dateFrom: "2026/3/1", dateTo: "2026/03/02" }, 0);
  assert.match(typed.dateFrom!, /^2026-03-01T00:00:00[+-]\d{2}:\d{2}$/);
  assert.match(typed.dateTo!, /^2026-03-02T23:59:59[+-]\d{2}:\d{2}$/);
  assert.equal(buildQuery({ ...NO_FILTERS, dateFrom: "2026/2/30", dateTo: "2026/03/02" }, 0).dateFrom, null);
  assert.equal(both.limit, 10);
  assert.equal(both.offset, 20);
});

test("text filters are trimmed or absent, and the finished choice maps to finishedOnly", () => {
  const query = buildQuery({ ...NO_FILTERS, title: "  週次 ", participant: " ", tag: "営業", finished: "unfinished", orderBy: "Duration", orderDesc: true }, 0);
  assert.deepEqual(
    [query.titleFilter, query.participantFilter, query.tagFilter, query.finishedOnly, query.orderBy, query.orderDesc],
    ["週次", null, "営業", false, "Duration", true],
  );
  assert.equal(buildQuery({ ...NO_FILTERS, finished: "finished" }, 0).finishedOnly, true);
  assert.equal(buildQuery(NO_FILTERS, 0).finishedOnly, null);
});

test("history updates reload at once, then at most once per 500 ms, a burst folded into one", () => {
  const timer = new FakeTimer();
  let reloads = 0;
  const throttle = new UpdateThrottle(timer, () => reloads++);
  throttle.notify();
  assert.equal(reloads, 1);
  throttle.notify();
  throttle.notify();
  timer.advance(499);
  assert.equal(reloads, 1);
  timer.advance(1);
  assert.equal(reloads, 2, "the burst is one reload at the interval's end");
  timer.advance(500);
  assert.equal(reloads, 2, "a quiet interval reloads nothing");
  throttle.notify();
  assert.equal(reloads, 3, "after a quiet interval the next event reloads at once");
  throttle.notify();
  throttle.stop();
  timer.advance(1000);
  assert.equal(reloads, 3, "a stopped throttle reloads no more");
});

function searching() {
  const ipc = new FakeIpc();
  const answer = deferred<unknown>();
  ipc.answer = (cmd) => (cmd === "transcript_search_transcript_content" ? answer.promise : Promise.resolve(null));
  const states: SearchState[] = [];
  const search = new ContentSearch(ipc, (state) => states.push(state));
  return { ipc, answer, search, last: () => states[states.length - 1]! };
}

test("a search shows its progress and results, and leaving it empties the progress", async () => {
  const c = searching();
  c.search.onProgress("検索中... (1/2)");
  assert.equal(c.last(), undefined, "no search shown: progress of another is ignored");
  const done = c.search.run("会議");
  c.search.onProgress("検索中... (5/12)");
  assert.deepEqual(c.last(), { term: "会議", running: true, progress: "検索中... (5/12)", results: null, failure: null });
  c.search.onProgress("検索完了");
  c.answer.resolve([]);
  await done;
  assert.deepEqual(c.last(), { term: "会議", running: false, progress: "検索完了", results: [], failure: null });
  await c.search.leave();
  assert.equal(c.last().term, null);
  assert.deepEqual(c.ipc.calls, [
    { cmd: "transcript_search_transcript_content", args: { searchTerm: "会議", maxResults: 50 } },
    { cmd: "transcript_clear_search_progress" },
  ]);
});

test("a failed search shows its failure and empties the progress; a left search's answer is dropped", async () => {
  const failed = searching();
  const run = failed.search.run("x");
  failed.answer.reject({ type: "Database", message: "broken" });
  await run;
  await settle();
  assert.equal(failed.last().failure, "エラーが発生しました。\nbroken");
  assert.deepEqual(failed.ipc.calls.map((c) => c.cmd), ["transcript_search_transcript_content", "transcript_clear_search_progress"]);

  const left = searching();
  const late = left.search.run("x");
  await left.search.leave();
  left.answer.resolve([{ sessionId: "s" }]);
  await late;
  assert.equal(left.last().results, null);
  assert.equal(left.last().term, null);
});

test("the term is marked wherever it occurs, in any case", () => {
  const cases: [string, string, [string, boolean][]][] = [
    ["Hello world, WORLD", " world ", [["Hello ", false], ["world", true], [", ", false], ["WORLD", true]]],
    ["会議の議事録", "会議", [["会議", true], ["の議事録", false]]],
    ["nothing", "x", [["nothing", false]]],
    ["<b>x</b>", "x", [["<b>", false], ["x", true], ["</b>", false]]],
    ["", "x", [["", false]]],
  ];
  for (const [text, term, pieces] of cases) {
    assert.deepEqual(markTerm(text, term).map((p) => [p.text, p.marked]), pieces, text);
  }
});

test("the completion rate, a fraction, is shown as a percentage", () => {
  const cases: [number, string][] = [
    [0, "0.0%"],
    [0.4, "40.0%"],
    [11 / 12, "91.7%"],
  ];
  for (const [rate, text] of cases) assert.equal(completionRateText(rate), text, `${rate}`);
});

test("every length in the history reads as the totals do", () => {
  const cases: [number, string][] = [
    [0, "00:00"],
    [2.9, "00:02"],
    [105, "01:45"],
    [3599, "59:59"],
    [3600, "01:00:00"],
    [36_000 + 62, "10:01:02"],
    [-3, "00:00"],
  ];
  for (const [seconds, text] of cases) assert.equal(durationText(seconds), text, String(seconds));
});
