#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/tokenized_prompt.hpp"

// Feeding the new part of a tokenized prompt into a llama.cpp context.
namespace razuvod::engine::llm {

// A batch of `n_tokens` token slots for one sequence, freed with it.
class TokenBatch {
  public:
    explicit TokenBatch(std::int32_t n_tokens) : batch_(llama_batch_init(n_tokens, 0, 1)) {}
    ~TokenBatch() { llama_batch_free(batch_); }
    TokenBatch(const TokenBatch&) = delete;
    TokenBatch& operator=(const TokenBatch&) = delete;

    llama_batch& get() noexcept { return batch_; }

  private:
    llama_batch batch_;
};

// Appends one token of sequence 0 at `position`; the batch must have room.
void add_batch_token(llama_batch& batch, llama_token token, llama_pos position, bool logits);

// Decodes the batch; Decode with llama_decode's own result code when it fails.
Result<void> decode_batch(llama_context* context, llama_batch& batch);

using BatchDecoder = std::function<Result<void>(llama_context*, llama_batch&)>;

// Feeds the new tokens of every element, in sequence 0 from position `n_past`, in batches of
// `n_batch` (the batch must hold that many), and evaluates image chunks in batches of
// `n_ubatch`. Only the prompt's last token asks for logits. Returns the position after the
// prompt; the batch is empty afterwards.
Result<llama_pos> prefill_prompt(llama_context* context, llama_batch& batch, std::uint32_t n_batch,
                                 std::uint32_t n_ubatch, llama_pos n_past,
                                 std::span<const TokenizedPrompt> prompt, ProjectorSlot& slot,
                                 const BatchDecoder& decode = decode_batch);

}  // namespace razuvod::engine::llm
