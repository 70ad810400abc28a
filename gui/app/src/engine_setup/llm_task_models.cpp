/*
 * Chooses the language model for summaries, translation and proofreading from the settings.
 * Summaries and translation fall back to a fixed default, while proofreading also reports why it
 * has no usable model.
 */
#include "engine_setup/llm_task_models.hpp"

namespace razuvod::app::setup {

models::AIModelType summary_model(const EngineSettings& settings) {
    return settings.summarize_transcript_model.value_or(models::AIModelType::Gemma4_E4B_IT);
}

models::AIModelType translation_model(const EngineSettings& settings) {
    return settings.translate_transcript_model.value_or(models::AIModelType::TranslateGemma4B);
}

ProofreadModel proofread_model(const EngineSettings& settings) {
    const std::optional<TranscriptLlmProofreadModelMode>& mode =
        settings.llm_proofread_transcript_model_mode;
    if (!mode) {
        return {ProofreadChoice::NotSet, std::nullopt};
    }
    using Kind = TranscriptLlmProofreadModelMode::Kind;
    switch (mode->kind) {
        case Kind::Disabled:
            return {ProofreadChoice::Disabled, std::nullopt};
        case Kind::SameAsSummarize:
            // The summary model is borrowed only while summaries are on; otherwise no model is
            // returned, even if one is chosen in the settings. When it is borrowed, the summary
            // default applies too.
            if (!settings.summarize_transcript) {
                return {ProofreadChoice::SummarizeOff, std::nullopt};
            }
            return {ProofreadChoice::SameAsSummarize, summary_model(settings)};
        // A rejected model is still returned beside InvalidModel, so having a model does not by
        // itself mean that it can proofread.
        case Kind::Enabled:
            // The translation-only and speech models cannot proofread.
            return {models::is_llm_model(mode->model) ? ProofreadChoice::Enabled
                                                      : ProofreadChoice::InvalidModel,
                    mode->model};
    }
    // Reached only if the kind matches none of the cases above, since each of them returns; such a
    // value counts as disabled.
    return {ProofreadChoice::Disabled, std::nullopt};
}

}  // namespace razuvod::app::setup
