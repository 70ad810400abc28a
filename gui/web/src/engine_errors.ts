import { errorText } from "./error_text";
import type { TranscriptDataEvent, TranscriptInstanceKeyView } from "./generated/bindings";
import { ja } from "./i18n/ja";

export const ENGINE_ERROR_EVENT = "engine-error-event";
export const ENGINE_ERRORS_KEPT = 50;

export interface EngineErrorEntry {
  id: number;
  text: string;
}

// The engine's errors as the layout lists them: newest last, the oldest dropped past the limit.
export function addEngineError(
  list: readonly EngineErrorEntry[],
  payload: unknown,
  id: number,
): EngineErrorEntry[] {
  const next = [...list, { id, text: errorText(payload) }];
  return next.length > ENGINE_ERRORS_KEPT ? next.slice(next.length - ENGINE_ERRORS_KEPT) : next;
}

export const OPTIONAL_MODEL_MISSING_EVENT = "optional-model-missing-event";

// The models the engine told it works without, each once, in the order told.
export function addOptionalModelMissing(list: readonly string[], payload: unknown): string[] {
  const model = String(payload);
  return list.includes(model) ? [...list] : [...list, model];
}

// The notice of a missing optional model, saying what is not done without it; a model this page
// has no sentence for is named as told.
export function optionalModelMissingText(model: string): string {
  return (ja.optionalModelMissing as Record<string, string | undefined>)[model] ?? model;
}

// The session the rows last came from, and whether it speaks Japanese: the punctuation notice
// concerns Japanese sessions only. A missing model stays missing for the whole run (the engine
// tells it once), so each later Japanese session is told again.
export interface NoticeSession {
  key: TranscriptInstanceKeyView | null;
  japanese: boolean;
}

export const NO_SESSION: NoticeSession = { key: null, japanese: false };

export function withRow(session: NoticeSession, event: TranscriptDataEvent): NoticeSession {
  const same = session.key !== null && session.key.idx === event.key.idx && session.key.version === event.key.version;
  const japanese = event.data.lang === "Japanese";
  return { key: event.key, japanese: (same && session.japanese) || japanese };
}

// The notices that concern the session shown now.
export function noticesFor(missing: readonly string[], session: NoticeSession): string[] {
  return missing.filter((model) => model !== "Punctuation" || session.japanese);
}
