// The mock embedder: its vectors bit for bit as configurations and tests rely on them.

#include "rag/embedding/mock_embedder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace razuvod::rag {
namespace {

// Pins both the hash and the vector, so a change in either step shows separately. The expected
// vectors have length 1: for "abc" the squares are about 0.002 + 0.008 + 0.202 + 0.788.
TEST(MockEmbedderTest, EmbedsEachTextFromTheHashOfItsBytes) {
    const struct {
        std::string_view text;
        std::uint64_t hash;
        std::array<float, 4> vector;
    } cases[] = {
        {"abc", 0xE16801510DB89EFDULL, {0.0485195f, 0.0881154f, 0.4490963f, 0.8878029f}},
        // The hash keeps its start value.
        {"", 0x14650FB0739D0383ULL, {0.3898653f, 0.5664414f, 0.1097226f, 0.7177117f}},
    };
    MockEmbedder embedder(4, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mock_text_hash(c.text), c.hash);
        const std::string_view texts[] = {c.text};
        const auto vectors = embedder.embed(texts);
        ASSERT_TRUE(vectors.has_value());
        ASSERT_EQ(vectors->size(), 1u);
        ASSERT_EQ(vectors->front().size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            // The expected values are written with seven decimals, so they are compared within a
            // tolerance and not exactly.
            EXPECT_NEAR(vectors->front()[i], c.vector[i], 1e-6) << i;
        }
    }
}

TEST(MockEmbedderTest, GivesEqualTextsEqualVectorsWhateverTheBatch) {
    // The preferred batch is 1, yet three texts go into one call below: the number is advice and
    // not a limit.
    MockEmbedder embedder(8, 1);
    const std::string_view batch[] = {"abc", "日本語", "abc"};
    const std::string_view alone[] = {"日本語"};
    const auto vectors = embedder.embed(batch);
    const auto single = embedder.embed(alone);
    ASSERT_TRUE(vectors.has_value() && single.has_value());
    ASSERT_EQ(vectors->size(), 3u);
    EXPECT_EQ((*vectors)[0], (*vectors)[2]);
    // The same text gives the same vector alone and in the middle of a batch, so neither
    // neighbours nor earlier calls influence it.
    EXPECT_EQ((*vectors)[1], single->front());
    EXPECT_NE((*vectors)[0], (*vectors)[1]);
    // An empty batch is a success with no vectors.
    EXPECT_TRUE(embedder.embed({})->empty());
}

TEST(MockEmbedderTest, ReportsItsDimensionAndAPreferredBatchOfAtLeastOne) {
    MockEmbedder no_dimensions(0, 0);
    EXPECT_EQ(no_dimensions.dim(), 0u);
    // A batch of 0 is raised to 1, so a caller stepping through its texts by this number always
    // advances.
    EXPECT_EQ(no_dimensions.preferred_batch(), 1u);
    const std::string_view texts[] = {"a", ""};
    // With no dimensions each text still gets its own vector, which is empty.
    EXPECT_EQ(no_dimensions.embed(texts), (std::vector<std::vector<float>>{{}, {}}));
    EXPECT_EQ(MockEmbedder(256, 32).preferred_batch(), 32u);
}

}  // namespace
}  // namespace razuvod::rag
