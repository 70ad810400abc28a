#pragma once

#include <filesystem>
#include <memory>

#include <llama.h>

#include "error_stack/result.hpp"

namespace razuvod::llama {

struct ModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
using Model = std::unique_ptr<llama_model, ModelFree>;

struct ContextFree {
    void operator()(llama_context* context) const { llama_free(context); }
};
using Context = std::unique_ptr<llama_context, ContextFree>;

// Loads a GGUF model through the process-wide back end; ModelLoad (naming the file, not its
// folder) when llama.cpp gives none.
Result<Model> load_model(const std::filesystem::path& path, const llama_model_params& params);

// A context for `model`; NullReference when llama.cpp gives none.
Result<Context> new_context(llama_model* model, const llama_context_params& params);

}  // namespace razuvod::llama
