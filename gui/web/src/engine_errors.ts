import { errorText } from "./error_text";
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
