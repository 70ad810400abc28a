#pragma once

#include <optional>

#include "error_stack/result.hpp"
#include "llm/llm_parameters.hpp"

namespace razuvod::engine::llm {

// Refuses grammar settings the sampler cannot honour, before a request is queued: a lazy
// grammar needs a grammar and a trigger, and a grammar cannot be combined with a thinking
// budget, whose forced end marker the grammar would reject.
Result<void> check_grammar_parameters(const std::optional<LLMParameters>& parameters);

}  // namespace razuvod::engine::llm
