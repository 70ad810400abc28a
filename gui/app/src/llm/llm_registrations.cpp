/*
 * Builds the engine's configuration for a local model from one table entry: the kind selects the
 * file paths and the template name, the family the parameters.
 */
#include "llm/llm_registrations.hpp"

#include <string>

#include "models/catalogue.hpp"
#include "models/model_paths.hpp"

namespace razuvod::app::llm {

Result<engine::LLMConfig> llm_config(const LlmRegistration& registration,
                                     const std::filesystem::path& data_dir, Location where) {
    const models::ModelCatalogue& catalogue = models::builtin_catalogue();
    // A failed model path ends the call with its error, while the mmproj path is stored as the
    // look-up returns it.
    engine::llm::LlamaCppConfig provider{
        .model_path =
            RZ_TRY_AT(where, models::get_bin_path(catalogue, registration.kind, data_dir)),
        .mmproj_path = models::get_mmproj_path(catalogue, registration.kind, data_dir),
        .gpu_device = std::nullopt,
        .parameter = registration.family,
        .kv_cache_type_k = std::nullopt,
        .kv_cache_type_v = std::nullopt,
    };
    return engine::LLMConfig{engine::LocalLLM{
        .provider_config = std::move(provider),
        .template_model_name = std::string(models::ai_model_type_name(registration.kind)),
    }};
}

}  // namespace razuvod::app::llm
