// MeCab with the UniDic dictionary segments Japanese and gives UniDic's feature columns.
#include <mecab.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Splits a MeCab feature line on commas outside double quotes.
std::vector<std::string> split_features(const std::string& line) {
    std::vector<std::string> columns(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            columns.emplace_back();
        } else {
            columns.back() += c;
        }
    }
    return columns;
}

TEST(MeCab, SegmentsJapaneseWithUniDicFeatures) {
    std::unique_ptr<MeCab::Tagger> tagger(MeCab::createTagger(""));
    ASSERT_NE(tagger, nullptr) << MeCab::getTaggerError();

    const std::string sentence = "今日は良い天気です。";
    std::vector<std::string> surfaces;
    std::vector<std::vector<std::string>> features;
    for (const MeCab::Node* node = tagger->parseToNode(sentence.c_str()); node; node = node->next) {
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE)
            continue;
        surfaces.emplace_back(node->surface, node->length);
        features.push_back(split_features(node->feature));
    }

    EXPECT_EQ(surfaces, (std::vector<std::string>{"今日", "は", "良い", "天気", "です", "。"}));
    for (const auto& columns : features)
        EXPECT_GE(columns.size(), 12u);
    // UniDic's columns: four part-of-speech levels first, the lemma in the eighth.
    EXPECT_EQ(features[0][0], "名詞");
    EXPECT_EQ(features[3][7], "天気");
}

}  // namespace
