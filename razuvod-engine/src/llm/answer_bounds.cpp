/*
 * Works out token bounds in 64 bits and limits them before narrowing to 32, so that huge inputs
 * cannot wrap to small bounds.
 */
#include "llm/answer_bounds.hpp"

#include <algorithm>
#include <limits>

namespace razuvod::engine::llm {
namespace {

constexpr std::uint64_t REWRITE_MARGIN = 64;

}  // namespace

std::uint32_t rewrite_max_new_tokens(std::uint64_t input_tokens) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint32_t>::max();
    // Limited before doubling, which leaves room for the margin: 100 tokens give 264.
    const std::uint64_t doubled = std::min(input_tokens, (MOST - REWRITE_MARGIN) / 2) * 2;
    return static_cast<std::uint32_t>(doubled + REWRITE_MARGIN);
}

std::uint32_t summary_max_new_tokens(std::uint64_t input_tokens, std::uint64_t room_left) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t wanted = std::max<std::uint64_t>(input_tokens, SUMMARY_MIN_NEW_TOKENS);
    // The room left outranks the minimum: 300 tokens with room for 500 give 500, and no room gives
    // 1.
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::min(wanted, room_left), 1, MOST));
}

}  // namespace razuvod::engine::llm
