#include "services/ort/transducer_search.hpp"

namespace razuvod::engine {

std::size_t argmax_last(std::span<const float> scores) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i) {
        if (scores[i] >= scores[best]) {
            best = i;
        }
    }
    return best;
}

Result<std::string> transducer_greedy_search(std::size_t frame_count, const TransducerStep& step,
                                             const TokenTable& tokens) {
    TransducerContext context{0, 0};
    std::string text;
    for (std::size_t frame = 0; frame < frame_count; ++frame) {
        for (std::size_t emitted = 0; emitted < MAX_TOKENS_PER_FRAME; ++emitted) {
            std::vector<float> scores = RZ_TRY(step(frame, context));
            const std::size_t token = argmax_last(scores);
            if (token == 0) {
                break;
            }
            // Every emission is written, repeats too: a repeated token is a repeated word or
            // letter, not a duplicate of the model's.
            if (token < tokens.size()) {
                append_token_text(text, tokens[token]);
            }
            context = {context[1], static_cast<std::int64_t>(token)};
        }
    }
    return text;
}

}  // namespace razuvod::engine
