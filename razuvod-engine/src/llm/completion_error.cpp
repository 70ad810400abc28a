/*
 * Turns a completion's finish reason into success or a CompletionError, and gives that error its
 * message and debug text. Streams go through ensure_final_stream_completion, which deals with a
 * missing reason and leaves the rest to ensure_final_answer.
 */
#include "llm/completion_error.hpp"

namespace razuvod::engine::llm {

void CompletionError::write_text(std::string& out) const {
    switch (kind_) {
        case Kind::ToolCallRequiresLoop:
            out += "tool call received by an API without a tool loop";
            return;
        case Kind::LengthLimit:
            out += "completion stopped because it reached a length limit";
            return;
        case Kind::MissingFinishReason:
            out += "completion stream ended without a finish reason";
            return;
    }
}

void CompletionError::write_debug(std::string& out) const {
    switch (kind_) {
        case Kind::ToolCallRequiresLoop:
            out += "ToolCallRequiresLoop";
            return;
        case Kind::LengthLimit:
            out += "LengthLimit";
            return;
        case Kind::MissingFinishReason:
            out += "MissingFinishReason";
            return;
    }
}

bool is_length_limit(const ErrorStack& error) noexcept {
    const auto* completion = downcast<CompletionError>(error.error());
    // The downcast gives null when the top error is of another type, which counts as not being a
    // length limit.
    return completion != nullptr && completion->kind() == CompletionError::Kind::LengthLimit;
}

Result<void> ensure_final_answer(CompletionFinishReason reason, Location where) {
    switch (reason) {
        case CompletionFinishReason::Stop:
            return {};
        case CompletionFinishReason::ToolCall:
            return fail(CompletionError(CompletionError::Kind::ToolCallRequiresLoop), where);
        // Leaves the switch for the failure below it, so that the function returns a result on
        // every path.
        case CompletionFinishReason::Length:
            break;
    }
    return fail(CompletionError(CompletionError::Kind::LengthLimit), where);
}

Result<void> ensure_final_stream_completion(std::optional<CompletionFinishReason> reason,
                                            Location where) {
    if (!reason) {
        return fail(CompletionError(CompletionError::Kind::MissingFinishReason), where);
    }
    // Hands the location on; otherwise the default argument would record this line instead of the
    // caller's.
    return ensure_final_answer(*reason, where);
}

}  // namespace razuvod::engine::llm
