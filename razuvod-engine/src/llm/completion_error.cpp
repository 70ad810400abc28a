#include "llm/completion_error.hpp"

namespace razuvod::engine::llm {

void CompletionError::write_text(std::string& out) const {
    out += "completion stream ended without a finish reason";
}

void CompletionError::write_debug(std::string& out) const {
    out += "MissingFinishReason";
}

}  // namespace razuvod::engine::llm
