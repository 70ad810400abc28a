#pragma once

#include <cstdint>

namespace razuvod::engine::llm {

// How many of a request's generated tokens count against its bound (`max_new_tokens`).
// Thinking that the request asked for counts like the answer. Thinking that it did not ask for
// (a family whose prompt cannot close its thinking field, or a model that opens the field
// anyway) does not: it has an allowance of its own, as large as the bound, after which it counts
// too. So a model that thinks unasked and then answers within the bound is not cut, and one
// that never stops thinking still ends.
class AnswerBudget {
  public:
    AnswerBudget(std::uint32_t max_new_tokens, bool thinking_requested) noexcept
        : max_new_tokens_(max_new_tokens),
          thinking_allowance_(thinking_requested ? 0 : max_new_tokens) {}

    // One generated token, inside a thinking field or not.
    void count(bool thinking) noexcept {
        if (thinking && thinking_allowance_ > 0) {
            --thinking_allowance_;
            return;
        }
        ++counted_;
    }

    bool spent() const noexcept { return counted_ >= max_new_tokens_; }
    // What the bound still takes.
    std::uint32_t left() const noexcept { return spent() ? 0 : max_new_tokens_ - counted_; }
    // What unrequested thinking may still take before it counts.
    std::uint32_t thinking_allowance() const noexcept { return thinking_allowance_; }

  private:
    std::uint32_t max_new_tokens_;
    std::uint32_t thinking_allowance_;
    std::uint32_t counted_ = 0;
};

}  // namespace razuvod::engine::llm
