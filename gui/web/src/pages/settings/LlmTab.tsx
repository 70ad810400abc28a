import { useState } from "preact/hooks";
import type { AIModelType, TranscriptLlmProofreadModelMode } from "../../generated/bindings";
import { ja } from "../../i18n/ja";
import { installedLabel, useInstalledModels } from "../ai-models/installed_models";
import { modelLabel } from "../ai-models/model_labels";
import { CheckSetting, type Choice, SelectSetting } from "./fields";
import { TRANSLATION_TARGETS } from "./languages";
import { proofreadPlan } from "./proofread_model";
import { useAnswer } from "./setting";

// Which model will proofread the next recording, once every setting it depends on is read.
function ProofreadPlanText(props: {
  mode: TranscriptLlmProofreadModelMode | null | undefined;
  summarize: boolean | undefined;
  summaryModel: AIModelType | null | undefined;
  defaultSummaryModel: AIModelType | undefined;
}) {
  const { mode, summarize, summaryModel, defaultSummaryModel } = props;
  if (mode === undefined || summarize === undefined || summaryModel === undefined || defaultSummaryModel === undefined) return null;
  const plan = proofreadPlan(mode, summarize, summaryModel, defaultSummaryModel);
  return (
    <p id="proofread-plan" class="hint-text" aria-live="polite">
      {"model" in plan ? ja.settings.proofreadBy(modelLabel(plan.model)) : ja.settings.proofreadNone[plan.none]}
    </p>
  );
}

export function LlmTab() {
  const variants = useAnswer<AIModelType[]>("model_get_llm_variants");
  const defaultSummaryModel = useAnswer<AIModelType>("llm_get_default_summarize_model");
  const [summarize, setSummarize] = useState<boolean | undefined>(undefined);
  const [proofreadMode, setProofreadMode] = useState<TranscriptLlmProofreadModelMode | null | undefined>(undefined);
  const [summaryModel, setSummaryModel] = useState<AIModelType | null | undefined>(undefined);
  const installed = useInstalledModels(variants.value);
  if (!variants.value) return null;
  const models: Choice<AIModelType | null>[] = [
    { value: null, label: ja.settings.notChosen },
    ...variants.value.map((model) => ({ value: model, label: installedLabel(model, installed) })),
  ];
  const modes: Choice<TranscriptLlmProofreadModelMode | null>[] = [
    { value: "Disabled", label: ja.settings.proofreadDisabled },
    { value: "SameAsSummarize", label: ja.settings.proofreadSameAsSummary },
    ...variants.value.map((model) => ({ value: { Enabled: model }, label: installedLabel(model, installed) })),
  ];
  return (
    <>
      <CheckSetting
        id="proofreading"
        label={ja.settings.proofreading}
        getter="settings_is_proofreading"
        setter="settings_set_proofreading"
        arg="enabled"
      />
      <SelectSetting
        id="proofread-mode"
        label={ja.settings.proofreadMode}
        getter="settings_get_llm_proofread_transcript_model_mode"
        setter="settings_set_llm_proofread_transcript_model_mode"
        arg="mode"
        choices={modes}
        unsetLabel={ja.settings.proofreadUnset}
        onValue={setProofreadMode}
      >
        <ProofreadPlanText mode={proofreadMode} summarize={summarize} summaryModel={summaryModel} defaultSummaryModel={defaultSummaryModel.value} />
      </SelectSetting>
      <CheckSetting
        id="summarize"
        label={ja.settings.summarize}
        getter="settings_is_summarize_transcript"
        setter="settings_set_summarize_transcript"
        arg="enabled"
        onValue={setSummarize}
      />
      <SelectSetting
        id="summary-model"
        label={ja.settings.summaryModel}
        getter="settings_get_summarize_transcript_model"
        setter="settings_set_summarize_transcript_model"
        arg="model"
        choices={models}
        onValue={setSummaryModel}
      />
      <CheckSetting
        id="translate-transcript"
        label={ja.settings.translateTranscript}
        getter="settings_is_translate_transcript"
        setter="settings_set_translate_transcript"
        arg="translate"
      />
      <SelectSetting
        id="translate-model"
        label={ja.settings.translateModel}
        getter="settings_get_translate_transcript_model"
        setter="settings_set_translate_transcript_model"
        arg="model"
        choices={models}
      />
      <SelectSetting
        id="translate-target"
        label={ja.settings.translateTarget}
        getter="settings_get_translate_transcript_to_language"
        setter="settings_set_translate_transcript_to_language"
        arg="language"
        choices={TRANSLATION_TARGETS}
      />
      {/* The chat model can be chosen but not unset: while none is, the list shows 未選択. */}
      <SelectSetting
        id="chat-model"
        label={ja.settings.chatModel}
        getter="settings_get_chat_llm_model"
        setter="settings_set_chat_llm_model"
        arg="model"
        choices={models.filter((choice) => choice.value !== null)}
      />
    </>
  );
}
