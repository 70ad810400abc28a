import type { TranscriptHistoryOrderBy, TranscriptHistoryQueryView } from "../../generated/bindings";

export const PAGE_SIZE = 10;

export const ORDER_KEYS: readonly TranscriptHistoryOrderBy[] = [
  "CreatedAt", "StartedAt", "FinishedAt", "Duration", "Title", "SpeakerCount", "Priority", "UpdatedAt",
];

export type FinishedFilter = "both" | "finished" | "unfinished";

// The filter form as typed: every field a string, an empty one meaning "no condition".
export interface HistoryFilters {
  title: string;
  dateFrom: string; // yyyy-mm-dd
  dateTo: string;
  finished: FinishedFilter;
  speakersMin: string;
  speakersMax: string;
  durationMinMinutes: string;
  durationMaxMinutes: string;
  participant: string;
  tag: string;
  orderBy: TranscriptHistoryOrderBy;
  orderDesc: boolean;
}

export const NO_FILTERS: HistoryFilters = {
  title: "", dateFrom: "", dateTo: "", finished: "both", speakersMin: "", speakersMax: "",
  durationMinMinutes: "", durationMaxMinutes: "", participant: "", tag: "", orderBy: "CreatedAt", orderDesc: true,
};

const text = (value: string) => (value.trim() === "" ? null : value.trim());

function count(value: string): number | null {
  const n = Number(value.trim());
  return value.trim() === "" || !Number.isFinite(n) || n < 0 ? null : n;
}

// A range is a condition only with both bounds; one bound alone gives none.
function range<T>(min: T | null, max: T | null): [T | null, T | null] {
  return min === null || max === null ? [null, null] : [min, max];
}

// Local midnight at the start of the day, or the last instant of the day, as RFC 3339 with the
// local offset, so a range of days covers what the user sees as those days.
// A day written in the Japanese order, 2026/3/1 or 2026-03-01.
function localDayBound(day: string, end: boolean): string | null {
  const match = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(day.trim());
  if (!match) return null;
  const [year, month, dayOfMonth] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, dayOfMonth, end ? 23 : 0, end ? 59 : 0, end ? 59 : 0);
  if (Number.isNaN(date.getTime()) || date.getMonth() !== month - 1 || date.getDate() !== dayOfMonth) return null;
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? "+" : "-";
  const pad = (n: number) => String(Math.abs(n)).padStart(2, "0");
  return `${match[1]}-${pad(month)}-${pad(dayOfMonth)}T${end ? "23:59:59" : "00:00:00"}${sign}${pad(Math.trunc(offset / 60))}:${pad(offset % 60)}`;
}

// The query for one page of the list under the filters.
export function buildQuery(filters: HistoryFilters, page: number): TranscriptHistoryQueryView {
  const [dateFrom, dateTo] = range(localDayBound(filters.dateFrom, false), localDayBound(filters.dateTo, true));
  const [speakerCountMin, speakerCountMax] = range(count(filters.speakersMin), count(filters.speakersMax));
  const minutes = (value: string) => {
    const n = count(value);
    return n === null ? null : Math.round(n * 60);
  };
  const [durationMin, durationMax] = range(minutes(filters.durationMinMinutes), minutes(filters.durationMaxMinutes));
  return {
    titleFilter: text(filters.title),
    dateFrom,
    dateTo,
    speakerCountMin,
    speakerCountMax,
    durationMin,
    durationMax,
    finishedOnly: filters.finished === "both" ? null : filters.finished === "finished",
    participantFilter: text(filters.participant),
    tagFilter: text(filters.tag),
    orderBy: filters.orderBy,
    orderDesc: filters.orderDesc,
    limit: PAGE_SIZE,
    offset: page * PAGE_SIZE,
  };
}
