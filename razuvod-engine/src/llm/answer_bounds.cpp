#include "llm/answer_bounds.hpp"

#include <algorithm>
#include <limits>

namespace razuvod::engine::llm {
namespace {

constexpr std::uint64_t REWRITE_MARGIN = 64;

}  // namespace

std::uint32_t rewrite_max_new_tokens(std::uint64_t input_tokens) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t doubled = std::min(input_tokens, (MOST - REWRITE_MARGIN) / 2) * 2;
    return static_cast<std::uint32_t>(doubled + REWRITE_MARGIN);
}

}  // namespace razuvod::engine::llm
