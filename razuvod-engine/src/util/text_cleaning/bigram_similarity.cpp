/*
 * Scores how alike two texts are by the adjacent character pairs they share. Both texts are
 * decoded first, so pairs form over characters and not bytes; each text's pairs are counted, and
 * the counts are then intersected and weighed against the number of pairs in both.
 */
#include "util/text_cleaning/bigram_similarity.hpp"

#include <algorithm>

#include "utf8/utf8.hpp"

namespace razuvod::engine {

BigramCounts bigram_counts(std::u32string_view chars) {
    BigramCounts counts;
    for (std::size_t i = 1; i < chars.size(); ++i) {
        ++counts[Bigram{chars[i - 1], chars[i]}];
    }
    return counts;
}

float dice_bigram_similarity(std::string_view a, std::string_view b) {
    const std::u32string a_chars = utf8::decode(a, utf8::IllFormed::MaximalSubpart);
    const std::u32string b_chars = utf8::decode(b, utf8::IllFormed::MaximalSubpart);
    // Leaving here also keeps the size() - 1 below from wrapping around on an empty text.
    if (a_chars.size() < 2 || b_chars.size() < 2) {
        return a == b ? 1.0F : 0.0F;
    }
    const BigramCounts a_counts = bigram_counts(a_chars);
    const BigramCounts b_counts = bigram_counts(b_chars);
    std::size_t overlap = 0;
    for (const auto& [bigram, a_count] : a_counts) {
        if (const auto found = b_counts.find(bigram); found != b_counts.end()) {
            // The smaller count keeps a pair from matching more often than either text holds it:
            // "aaaa" (aa three times) against "aa" (once) shares 1, so the result is 2 × 1 / (3 +
            // 1) = 0.5.
            overlap += std::min(a_count, found->second);
        }
    }
    const std::size_t total = (a_chars.size() - 1) + (b_chars.size() - 1);
    if (total == 0) {
        return 0.0F;
    }
    const double similarity = 2.0 * static_cast<double>(overlap) / static_cast<double>(total);
    return std::min(static_cast<float>(similarity), 1.0F);
}

}  // namespace razuvod::engine
