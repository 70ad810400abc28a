/*
 * Refuses gaps by substring search in the categories of the two morphemes around them; a refusal
 * needs a match on both sides, so a token without features never causes one.
 */
#include "proofreading/mask_rules.hpp"

namespace razuvod::engine::proofreading {

std::string_view category(const Token& token) {
    return token.features.empty() ? std::string_view() : std::string_view(token.features.front());
}

bool NoMaskBetweenAuxAndVerb::should_insert_mask(const Token& previous, const Token& next) const {
    return !(category(previous).contains("動詞-非自立") && category(next).contains("動詞-自立"));
}

bool NoMaskBetweenJoshiAndJodoushi::should_insert_mask(const Token& previous,
                                                       const Token& next) const {
    const std::string_view before = category(previous);
    const std::string_view after = category(next);
    // "助動詞" does not contain "助詞", so an auxiliary verb before the gap is left to the second test.
    if (before.contains("助詞") && after.contains("助動詞")) {
        return false;
    }
    return !(before.contains("助動詞") && after.contains("動詞"));
}

MaskInsertionRules default_mask_insertion_rules() {
    MaskInsertionRules rules;
    // Appended singly because an initializer list would copy the unique_ptrs.
    rules.push_back(std::make_unique<NoMaskBetweenJoshiAndJodoushi>());
    rules.push_back(std::make_unique<NoMaskBetweenAuxAndVerb>());
    return rules;
}

bool allows_mask(const MaskInsertionRules& rules, const Token& previous, const Token& next) {
    for (const auto& rule : rules) {
        if (!rule->should_insert_mask(previous, next)) {
            return false;
        }
    }
    // Reached with an empty list too, which allows every gap.
    return true;
}

}  // namespace razuvod::engine::proofreading
