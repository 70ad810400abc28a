/*
 * Loads models and creates contexts, turning a null result from llama.cpp into an error. Both
 * functions make sure the back end is initialised before they call the library.
 */
#include "llama/model.hpp"

#include "llama/backend.hpp"
#include "llama/llama_cpp_error.hpp"

namespace razuvod::llama {

Result<Model> load_model(const std::filesystem::path& path, const llama_model_params& params) {
    ensure_backend();
    Model model(llama_model_load_from_file(path.c_str(), params));
    if (!model) {
        // Only the last path component is kept, so /models/a.gguf is reported as a.gguf.
        return fail(LlamaCppError(LlamaCppError::Kind::ModelLoad, 0, path.filename().string()));
    }
    return model;
}

Result<Context> new_context(llama_model* model, const llama_context_params& params) {
    ensure_backend();
    Context context(llama_init_from_model(model, params));
    if (!context) {
        return fail(LlamaCppError(LlamaCppError::Kind::NullReference));
    }
    return context;
}

}  // namespace razuvod::llama
