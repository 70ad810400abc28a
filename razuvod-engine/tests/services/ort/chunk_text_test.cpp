/*
 * Covers the steps that turn long audio into one text: cutting samples into overlapping ranges,
 * decoding a range at rising temperatures until an attempt is acceptable, and joining the texts
 * without repeating the overlap. The fallback tests replace the decoder with a callback that
 * records each temperature and returns scripted results. Stitching has two stages: stitch_piece
 * first reduces a chunk to its new part, then append_piece adds that part to the running text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "services/ort/cohere/chunk_text.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;
using Range = std::pair<std::size_t, std::size_t>;

TEST(CohereChunks, ThirtySecondChunksEveryTwentyFive) {
    EXPECT_TRUE(cohere_chunks(0).empty());
    EXPECT_THAT(cohere_chunks(480'000), ElementsAre(Range{0, 480'000}));
    // One sample past 480'000 needs a second range, which starts at 400'000 and so shares 80'000
    // samples with the first.
    EXPECT_THAT(cohere_chunks(480'001), ElementsAre(Range{0, 480'000}, Range{400'000, 480'001}));
    // The second range ends exactly at the last sample, so no third range starts at 800'000.
    EXPECT_THAT(cohere_chunks(880'000), ElementsAre(Range{0, 480'000}, Range{400'000, 880'000}));
}

CohereDecodeResult decoded(std::string text, std::optional<float> no_speech, std::size_t tokens,
                           float avg, bool eot) {
    return CohereDecodeResult{std::move(text), no_speech, tokens, avg, eot};
}

// An attempt can end the loop as silence (empty text), end it as accepted text, or be rejected so
// that the next temperature is tried.
TEST(CohereFallback, SilenceAcceptanceAndLastResort) {
    struct Case {
        const char* name;
        std::vector<CohereDecodeResult> attempts;
        std::string text;
        std::size_t tried;
    };
    // The first and third cases share a no-speech value of 0.7 and differ in average
    // log-probability: -1.5 gives silence, while -1.0 keeps the text. "noise" is rejected despite
    // its good average because its 3 tokens did not reach the end, whereas 4 tokens that did are
    // accepted. When all four attempts fail, the last text is used, not the best.
    const std::vector<Case> cases{
        {"silence", {decoded("uh", 0.7f, 3, -1.5f, true)}, "", 1},
        {"silence without tokens", {decoded("", 0.6f, 0, -1.0f, true)}, "", 1},
        {"likely speech judged by acceptance",
         {decoded("hello there my friend", 0.7f, 8, -1.0f, false)},
         "hello there my friend",
         1},
        {"short but ended",
         {decoded("yes it is so", std::nullopt, 4, -0.2f, true)},
         "yes it is so",
         1},
        {"fallback to a later temperature",
         {decoded("noise", std::nullopt, 3, -0.1f, false),
          decoded("now it works well", std::nullopt, 9, -0.5f, true)},
         "now it works well",
         2},
        {"every attempt rejected",
         {decoded("a", std::nullopt, 1, -2.0f, true), decoded("b", std::nullopt, 1, -2.0f, true),
          decoded("c", std::nullopt, 1, -2.0f, true), decoded("d", std::nullopt, 1, -2.0f, true)},
         "d",
         4},
    };
    for (const Case& c : cases) {
        std::vector<float> temperatures;
        const auto text = chunk_text_with_fallback([&](float temperature) {
            temperatures.push_back(temperature);
            // The number of temperatures recorded so far selects the scripted attempt; at() throws
            // if more attempts are requested than the case provides.
            return Result<CohereDecodeResult>(c.attempts.at(temperatures.size() - 1));
        });
        ASSERT_TRUE(text.has_value()) << c.name;
        EXPECT_EQ(*text, c.text) << c.name;
        EXPECT_EQ(temperatures.size(), c.tried) << c.name;
    }
}

TEST(CohereFallback, TemperaturesInOrderAndErrorsEndTheChunk) {
    std::vector<float> temperatures;
    const auto text =
        chunk_text_with_fallback([&](float temperature) -> Result<CohereDecodeResult> {
            temperatures.push_back(temperature);
            // The first two attempts are rejected for having no tokens and no end, so the loop
            // reaches this third call. The error is returned at once and 0.6 or any later
            // temperature is not tried.
            if (temperatures.size() == 3) {
                return fail(EngineError::transcription("Missing logits"));
            }
            return decoded("", std::nullopt, 0, -1.0f, false);
        });
    EXPECT_FALSE(text.has_value());
    EXPECT_THAT(temperatures, ElementsAre(0.0f, 0.2f, 0.4f));
}

TEST(CohereStitching, OverlapRemoval) {
    const std::string twenty = "abcdefghij klmnopqrs";  // 20 characters
    struct Case {
        std::string running;
        std::string chunk;
        std::string piece;
    };
    // 100 distinct characters (U+4E00 …): an overlap this long is not found at all.
    std::string long_overlap;
    // Builds three-byte UTF-8 by hand; U+4E00 becomes E4 B8 80. The characters must be distinct,
    // or a shorter suffix of the running text could also match the start of the chunk and be
    // removed.
    for (char32_t c = 0x4E00; c < 0x4E00 + 100; ++c) {
        long_overlap += static_cast<char>(0xE0 | (c >> 12));
        long_overlap += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        long_overlap += static_cast<char>(0x80 | (c & 0x3F));
    }
    // An overlap of 8 characters is removed and one of 7 is kept; the piece is also trimmed, so "
    // rest" comes back as "rest".
    for (const Case& c : {
             Case{"", "  first  ", "first"},
             Case{"earlier text", "   ", ""},
             Case{"start " + twenty, twenty + " rest", "rest"},
             Case{"start abcdefg", "abcdefg rest", "abcdefg rest"},  // 7 characters stay
             Case{"x " + long_overlap, long_overlap + " tail", long_overlap + " tail"},
             // Characters, not bytes: "ああああああああ" (8 characters) overlaps.
             Case{"前 ああああああああ", "ああああああああ後", "後"},
             // Each ill-formed byte counts as one character: six letters and a broken "あ"
             // (two bytes) overlap as eight.
             Case{"x abcdef\xE3\x81", "abcdef\xE3\x81 rest", "rest"},
         }) {
        EXPECT_EQ(stitch_piece(c.running, c.chunk), c.piece) << c.running << " | " << c.chunk;
    }
}

TEST(CohereStitching, SpaceUnlessAsciiPunctuation) {
    struct Case {
        std::string running;
        std::string piece;
        std::string joined;
    };
    // The ideographic full stop is not ASCII, so it gets a space before it, and an empty piece
    // adds nothing, not even a trailing space.
    for (const Case& c : {
             Case{"", "first", "first"},
             Case{"one", ", two", "one, two"},
             Case{"one", ". two", "one. two"},
             Case{"one", "two", "one two"},
             Case{"一", "。二", "一 。二"},
             Case{"one", "", "one"},
         }) {
        std::string running = c.running;
        append_piece(running, c.piece);
        EXPECT_EQ(running, c.joined);
    }
}

}  // namespace
}  // namespace razuvod::engine
