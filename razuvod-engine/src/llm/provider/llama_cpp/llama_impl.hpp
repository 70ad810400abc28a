#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llama/model.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/context_sizing.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/sampler.hpp"

namespace razuvod::engine::llm {

// The llama.cpp provider of one loaded model in the LLM worker: the model on its device with
// the context size that fits, the projector slot, and the token-length queries.
class LlamaCppImpl {
  public:
    // Chooses the device, sizes the context on a trial load, then loads the model for use as
    // real GPU work. A missing projector file is only a warning here.
    static Result<std::unique_ptr<LlamaCppImpl>> create(LlamaCppConfig config);

    const LlamaCppConfig& config() const noexcept { return config_; }
    const OptimalParameters& optimal_parameters() const noexcept { return optimal_; }
    std::uint32_t n_ctx() const noexcept { return optimal_.n_ctx; }
    llama_rope_type rope_type() const noexcept { return rope_type_; }
    // Shared with the inference thread.
    const std::shared_ptr<llama_model>& model() const noexcept { return model_; }
    const std::shared_ptr<ProjectorSlot>& projector() const noexcept { return projector_; }
    const std::shared_ptr<Cp932BiasSlot>& cp932_bias() const noexcept { return cp932_bias_; }

    // Tokens of the text, begin-of-sequence included as the model requires.
    Result<std::size_t> get_token_length(std::string_view text) const;

    // Characters (not tokens) of the rendered chat prompt, every marker included.
    Result<std::size_t> token_length_with_message(std::span<const Message> messages,
                                                  std::string_view system, bool thinking) const;

  private:
    LlamaCppImpl(LlamaCppConfig config, OptimalParameters optimal,
                 std::shared_ptr<llama_model> model);

    LlamaCppConfig config_;
    OptimalParameters optimal_;
    std::shared_ptr<llama_model> model_;
    std::shared_ptr<ProjectorSlot> projector_ = std::make_shared<ProjectorSlot>();
    std::shared_ptr<Cp932BiasSlot> cp932_bias_ = std::make_shared<Cp932BiasSlot>();
    llama_rope_type rope_type_;
};

}  // namespace razuvod::engine::llm
