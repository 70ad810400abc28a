import { useState } from "preact/hooks";
import type { TranscriptHistoryOrderBy } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { type FinishedFilter, type HistoryFilters, NO_FILTERS, ORDER_KEYS } from "./history_query";

const t = ja.history;

type TextField = { [K in keyof HistoryFilters]: HistoryFilters[K] extends string ? K : never }[keyof HistoryFilters];

// The filters and the order, applied when the form is submitted, not per key.
export function HistoryFilterForm({ onApply }: { onApply(filters: HistoryFilters): void }) {
  const [draft, setDraft] = useState<HistoryFilters>(NO_FILTERS);
  // A day is typed in the Japanese order: the date picker would show the system's order.
  const field = (name: TextField, label: string, type: "text" | "day" | "number" = "text") => (
    <label>
      {label}
      <input
        // One field for two input types, which the element's typings tell apart.
        type={(type === "number" ? "number" : "text") as "text"}
        name={name}
        min={type === "number" ? 0 : undefined}
        placeholder={type === "day" ? t.dayPlaceholder : undefined}
        inputMode={type === "day" ? "numeric" : undefined}
        value={draft[name] as string}
        onInput={(e) => setDraft({ ...draft, [name]: e.currentTarget.value })}
      />
    </label>
  );
  return (
    <form
      id="history-filters"
      class="history-filters"
      aria-label={t.filters}
      onSubmit={(e) => {
        e.preventDefault();
        onApply(draft);
      }}
    >
      {field("title", t.title)}
      <fieldset>
        <legend>{`${t.dateFrom} / ${t.dateTo}`}</legend>
        {field("dateFrom", t.dateFrom, "day")}
        {field("dateTo", t.dateTo, "day")}
        <small id="date-range-hint">{t.dateRangeHint}</small>
      </fieldset>
      <label>
        {t.state}
        <select
          name="finished"
          value={draft.finished}
          onChange={(e) => setDraft({ ...draft, finished: e.currentTarget.value as FinishedFilter })}
        >
          <option value="both">{t.both}</option>
          <option value="finished">{t.finishedOnly}</option>
          <option value="unfinished">{t.unfinishedOnly}</option>
        </select>
      </label>
      <label>
        {t.orderBy}
        <select
          name="order-by"
          value={draft.orderBy}
          onChange={(e) => setDraft({ ...draft, orderBy: e.currentTarget.value as TranscriptHistoryOrderBy })}
        >
          {ORDER_KEYS.map((key) => (
            <option key={key} value={key}>
              {t.order[key]}
            </option>
          ))}
        </select>
      </label>
      <label class="check-label">
        <input
          type="checkbox"
          name="order-desc"
          checked={draft.orderDesc}
          onChange={(e) => setDraft({ ...draft, orderDesc: e.currentTarget.checked })}
        />
        {t.orderDesc}
      </label>
      {/* The rarely used conditions stay folded, so that the sessions show on the first screen. */}
      <details id="more-filters" class="more-filters">
        <summary>{t.moreFilters}</summary>
        <div class="history-filters">
          {field("speakersMin", t.speakersMin, "number")}
          {field("speakersMax", t.speakersMax, "number")}
          {field("durationMinMinutes", t.durationMin, "number")}
          {field("durationMaxMinutes", t.durationMax, "number")}
          {field("participant", t.participant)}
          {field("tag", t.tag)}
        </div>
      </details>
      <div class="control">
        <button type="submit" id="apply-filters">
          {t.apply}
        </button>
        <button
          type="button"
          id="reset-filters"
          onClick={() => {
            setDraft(NO_FILTERS);
            onApply(NO_FILTERS);
          }}
        >
          {t.reset}
        </button>
      </div>
    </form>
  );
}
