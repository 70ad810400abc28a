#pragma once

// Which language model each LLM task of a recording uses, from the settings. The recording's
// task set-ups and the count of waiting LLM work resolve the models here, so they agree.

#include <optional>

#include "models/ai_model_type.hpp"
#include "settings/engine_settings.hpp"

namespace razuvod::app::setup {

// The summary model: the chosen one, or Gemma4_E4B_IT.
models::AIModelType summary_model(const EngineSettings& settings);

// The translation model: the chosen one, or TranslateGemma4B. Any model is accepted.
models::AIModelType translation_model(const EngineSettings& settings);

// How the proofreading mode resolved; one value per row of the decision.
enum class ProofreadChoice {
    NotSet,        // no mode stored: the summary set-up proofreads on its own model
    Disabled,      // Disabled
    SummarizeOff,  // SameAsSummarize while summaries are off
    SameAsSummarize,
    Enabled,
    InvalidModel,  // Enabled with a model that is not a proofreading-capable language model
};

struct ProofreadModel {
    ProofreadChoice choice = ProofreadChoice::NotSet;
    // The model proofreading runs on (SameAsSummarize, Enabled) or the rejected one
    // (InvalidModel); none otherwise.
    std::optional<models::AIModelType> model;

    // Whether a proofreading task is built.
    bool builds_task() const {
        return choice == ProofreadChoice::SameAsSummarize || choice == ProofreadChoice::Enabled;
    }
};

ProofreadModel proofread_model(const EngineSettings& settings);

}  // namespace razuvod::app::setup
