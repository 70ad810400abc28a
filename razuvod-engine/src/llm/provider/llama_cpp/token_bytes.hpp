#pragma once

#include <string>

#include <llama.h>

#include "error_stack/result.hpp"

namespace razuvod::engine::llm {

// The bytes of one generated token's text, special tokens rendered as their text. Control
// begin/end-of-sequence tokens and tokens without text (undefined, unknown, unused) give none.
Result<std::string> token_to_bytes_resizing(const llama_model* model, llama_token token);

}  // namespace razuvod::engine::llm
