import type { AIModelType, TranscriptLlmProofreadModelMode } from "../../generated/bindings";

// Who proofreads the next recording, as its set-up decides it: a model, or no one and why.
export type ProofreadPlan = { model: AIModelType } | { none: "disabled" | "summaryOff" };

// No mode stored (settings from before the choice, or never chosen) proofreads as 要約と同じモデル
// does: with the summary model, or the default summary model while none is chosen, and only
// while recordings are summarised.
export function proofreadPlan(
  mode: TranscriptLlmProofreadModelMode | null,
  summarize: boolean,
  summaryModel: AIModelType | null,
  defaultSummaryModel: AIModelType,
): ProofreadPlan {
  if (mode === "Disabled") return { none: "disabled" };
  if (mode !== null && mode !== "SameAsSummarize") return { model: mode.Enabled };
  return summarize ? { model: summaryModel ?? defaultSummaryModel } : { none: "summaryOff" };
}
