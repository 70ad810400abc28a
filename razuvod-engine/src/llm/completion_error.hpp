#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"
#include "llm/completion.hpp"

namespace razuvod::engine::llm {

// A completion that cannot be used as a final answer.
class CompletionError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t { ToolCallRequiresLoop, LengthLimit, MissingFinishReason };

    explicit CompletionError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    void write_text(std::string& out) const override;
    // The variant name.
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

// Whether the stack's top error is LengthLimit: an answer cut by its token bound or by the
// context.
bool is_length_limit(const ErrorStack& error) noexcept;

// Stop passes; ToolCall fails with ToolCallRequiresLoop, Length with LengthLimit, at the
// caller's location.
Result<void> ensure_final_answer(CompletionFinishReason reason,
                                 Location where = std::source_location::current());
// The last finish reason of a stream: none fails with MissingFinishReason, any other as
// ensure_final_answer.
Result<void> ensure_final_stream_completion(std::optional<CompletionFinishReason> reason,
                                            Location where = std::source_location::current());

}  // namespace razuvod::engine::llm
