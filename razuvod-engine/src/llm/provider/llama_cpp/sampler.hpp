#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llm/llm_parameters.hpp"

// The sampler of one generation request: a fixed llama.cpp chain, an optional kanji
// restriction in front of it and an optional grammar beside it.
namespace razuvod::engine::llm {

struct SamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerFree>;

// llama.cpp's repetition penalties over the last `last_n` accepted tokens. llama.cpp's own
// sampler looks every candidate up in its counts; this one hands it only the candidates of the
// tokens it saw when the candidates are the whole vocabulary in id order and unsorted (as
// sampling lays them out), and the whole array otherwise. The logits come out the same.
Sampler init_windowed_penalties(std::int32_t n_vocab, std::int32_t last_n, float repeat, float freq,
                                float present);

// Negative-infinity biases for every token whose text holds a Han character that code page 932
// cannot encode. Tokens whose text cannot be read are left unbiased.
std::vector<llama_logit_bias> build_cp932_kanji_logit_bias(const llama_model* model);

// Whether the token text is valid UTF-8 holding a Han character that code page 932 (Windows
// Shift_JIS) cannot encode.
bool has_han_outside_cp932(std::string_view text);

// The bias list of one loaded model, built by the first request that asks for it and shared
// read-only by the later ones; a concurrent request waits for that build.
class Cp932BiasSlot {
  public:
    const std::vector<llama_logit_bias>& get(const llama_model* model);

  private:
    std::once_flag once_;
    std::vector<llama_logit_bias> list_;
};

class GenerationSampler {
  public:
    GenerationSampler(Sampler chain, Sampler grammar)
        : chain_(std::move(chain)), grammar_(std::move(grammar)) {}

    // Samples at output index `index` of the context. With a grammar the chain's choice is
    // checked alone first; only a choice the grammar refuses costs a grammar pass over the
    // whole vocabulary. Both samplers are told the returned token.
    Result<llama_token> sample(llama_context* context, std::int32_t index);

    // Tells both samplers about a token forced into the output without sampling.
    void accept(llama_token token);

    bool has_grammar() const noexcept { return grammar_ != nullptr; }
    // The chain, for inspection.
    llama_sampler* chain() const noexcept { return chain_.get(); }

  private:
    Sampler chain_;
    Sampler grammar_;
    // One entry per vocabulary token, kept from token to token so that sampling with a grammar
    // does not allocate the vocabulary's size each time.
    std::vector<llama_token_data> candidates_;
};

// Builds the sampler from parameters already completed by `default_parameters`. Fails when
// llama.cpp refuses the grammar.
Result<GenerationSampler> get_llama_sampler(const LLMParameters& parameters,
                                            const llama_model* model, Cp932BiasSlot& bias);

}  // namespace razuvod::engine::llm
