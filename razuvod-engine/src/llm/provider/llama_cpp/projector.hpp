#pragma once

#include <memory>
#include <mutex>
#include <span>

#include <llama.h>
#include <mtmd.h>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/tokenized_prompt.hpp"

// The multimodal projector of a vision-capable model, loaded when an image first needs it.
namespace razuvod::engine::llm {

struct MtmdContextFree {
    void operator()(mtmd_context* context) const { mtmd_free(context); }
};
using MtmdContext = std::unique_ptr<mtmd_context, MtmdContextFree>;

// Shared by the provider and its inference thread; lock around every use of the context.
struct ProjectorSlot {
    std::mutex mutex;
    MtmdContext context;
};

// A projector failure: initialisation, an image it cannot read, or its tokenizer's code.
class ProjectorError final : public ErrorObject {
  public:
    ProjectorError(std::string_view operation, int code = 0) : operation_(operation), code_(code) {}

    // "multimodal projector failed to {operation} (code {code})"
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string operation_;
    int code_;
};

// Makes sure the configuration's projector is loaded into the slot; without a projector file
// the slot stays empty and this succeeds.
Result<void> load_mmproj_file(const LlamaCppConfig& config, ProjectorSlot& slot,
                              const llama_model* model);

// The projector's input chunks of one encoded image.
Result<InputChunks> tokenize_image_part(mtmd_context* projector,
                                        std::span<const std::uint8_t> image);

}  // namespace razuvod::engine::llm
