#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "services/ort/common/token_table.hpp"

namespace razuvod::engine {

// The decoder context: the last two token ids, oldest first.
using TransducerContext = std::array<std::int64_t, 2>;

// One search step: the joiner's scores (one per token id) for encoder frame `frame` after the
// decoder has seen `context`.
using TransducerStep =
    std::function<Result<std::vector<float>>(std::size_t frame, const TransducerContext& context)>;

// At most this many tokens are emitted for one encoder frame.
inline constexpr std::size_t MAX_TOKENS_PER_FRAME = 2;

// The index of the largest score; among equal largest values the highest index wins. 0 for no
// scores.
std::size_t argmax_last(std::span<const float> scores);

// Greedy transducer search over `frame_count` encoder frames, starting from the context [0, 0]:
// per frame, while the best token is not the blank (id 0) and fewer than two tokens were
// emitted for the frame, the token is written to the text (repeats included) and shifted into
// the context. A token id beyond the table is shifted in but has no text. The first failing
// step ends the search with its error.
Result<std::string> transducer_greedy_search(std::size_t frame_count, const TransducerStep& step,
                                             const TokenTable& tokens);

}  // namespace razuvod::engine
