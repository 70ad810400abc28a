#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "mecab/analyser.hpp"

namespace razuvod::engine::proofreading {

// A morpheme as the rules see it; they read only its first feature column, the part-of-speech
// category.
using Token = mecab::Morpheme;

// The first feature column, empty for a token without features.
std::string_view category(const Token& token);

// Decides whether a mark may stand in the gap between two adjacent morphemes.
class MaskInsertionRule {
  public:
    virtual ~MaskInsertionRule() = default;
    virtual bool should_insert_mask(const Token& previous, const Token& next) const = 0;
};

using MaskInsertionRules = std::vector<std::unique_ptr<MaskInsertionRule>>;

// No gap between a dependent verb ("動詞-非自立") and a following independent verb ("動詞-自立").
// UniDic's categories hold only the major category, so with UniDic it always allows the gap.
class NoMaskBetweenAuxAndVerb final : public MaskInsertionRule {
  public:
    bool should_insert_mask(const Token& previous, const Token& next) const override;
};

// No gap between a particle ("助詞") and a following auxiliary verb ("助動詞"), nor between an
// auxiliary verb and a following verb or auxiliary verb (both contain "動詞").
class NoMaskBetweenJoshiAndJodoushi final : public MaskInsertionRule {
  public:
    bool should_insert_mask(const Token& previous, const Token& next) const override;
};

// The rules the punctuation model runs with: NoMaskBetweenJoshiAndJodoushi, then
// NoMaskBetweenAuxAndVerb.
MaskInsertionRules default_mask_insertion_rules();

// True when every rule allows the gap; asks them in order and stops at the first refusal.
bool allows_mask(const MaskInsertionRules& rules, const Token& previous, const Token& next);

}  // namespace razuvod::engine::proofreading
