#pragma once

#include "error_stack/result.hpp"
#include "llm/completion.hpp"

namespace razuvod::engine::llm {

// The native formats cannot continue a caller's start of the answer: a non-empty assistant
// prefix fails with InvalidConfiguration.
Result<void> refuse_assistant_prefix(const CompletionRequest& request,
                                     Location where = std::source_location::current());

}  // namespace razuvod::engine::llm
