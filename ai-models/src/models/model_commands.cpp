/*
 * Binds the general catalogue functions to the built-in catalogue, and builds the model lists by
 * filtering ALL_AI_MODEL_TYPES through a group predicate.
 */
#include "models/model_commands.hpp"

#include "models/catalogue.hpp"

namespace razuvod::models {
namespace {

// Matches are appended as the walk meets them, so the result keeps the order of
// ALL_AI_MODEL_TYPES; a predicate that accepts nothing gives an empty vector.
std::vector<AIModelType> models_where(bool (*in_group)(AIModelType)) {
    std::vector<AIModelType> models;
    for (AIModelType model : ALL_AI_MODEL_TYPES) {
        if (in_group(model)) {
            models.push_back(model);
        }
    }
    return models;
}

}  // namespace

std::vector<AIModelType> model_get_transcription_variants() {
    return models_where(&is_transcription_model);
}

std::vector<AIModelType> model_get_llm_variants() {
    return models_where(&is_llm_model);
}

bool model_is_vision_capable(AIModelType model_type) {
    return is_gguf_multimodal(builtin_catalogue(), model_type);
}

std::optional<std::string> model_get_download_unavailable_reason(AIModelType model_type) {
    return download_unavailable_reason(builtin_catalogue(), model_type);
}

std::optional<std::uint64_t> model_get_download_size(AIModelType model_type) {
    return download_size(builtin_catalogue(), model_type);
}

}  // namespace razuvod::models
