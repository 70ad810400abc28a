// The chunker: both strategies on small texts, with the character spans they report.

#include "rag/chunker/chunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../expect_rag_error.hpp"

namespace razuvod::rag {
namespace {

using Strategy = ChunkerStrategy;

// Fixed windows start max_chars - overlap apart: size 4 with overlap 1 gives starts 0, 3 and 6,
// and none at 9 because the window 6 to 10 already reaches the end. Sentence chunks take whole
// sentences while they fit: with a maximum of 10, two sentences of 4 make 8 and a third would make
// 12.
TEST(ChunkerTest, CutsTextsIntoChunksWithCharacterSpans) {
    const struct {
        const char* name;
        std::string text;
        ChunkerConfig config;
        // Spans are half open and count characters of the whole text, so they can overlap just as
        // the chunks do. With overlap 3, the second chunk of "abc.def.ghi." goes back over the 4
        // characters of "def." and starts at 4.
        std::vector<Chunk> chunks;
    } cases[] = {
        {"fixed windows share the overlap; the window that reaches the end is the last",
         "0123456789",
         {4, 1, Strategy::FixedSize},
         {{"0123", {0, 4}}, {"3456", {3, 7}}, {"6789", {6, 10}}}},
        {"fixed windows without overlap",
         "0123456789",
         {4, 0, Strategy::FixedSize},
         {{"0123", {0, 4}}, {"4567", {4, 8}}, {"89", {8, 10}}}},
        {"fixed windows count characters, not bytes",
         "日本語",
         {2, 0, Strategy::FixedSize},
         {{"日本", {0, 2}}, {"語", {2, 3}}}},
        {"three Japanese characters are three characters",
         "日本語",
         {3, 0, Strategy::FixedSize},
         {{"日本語", {0, 3}}}},
        {"two Japanese sentences fit one chunk",
         "今日は晴れ。明日は雨？",
         {100, 0, Strategy::Sentence},
         {{"今日は晴れ。明日は雨？", {0, 11}}}},
        {"a second full stop joins its sentence; the space opens the next",
         "A.. B.",
         {3, 0, Strategy::Sentence},
         {{"A..", {0, 3}}, {" B.", {3, 6}}}},
        {"the first of two line feeds opens a sentence, the second joins it",
         "\n\nabc.",
         {2, 0, Strategy::Sentence},
         {{"\n\n", {0, 2}}, {"abc.", {2, 6}}}},
        {"the overlap walks back over whole sentences",
         "abc.def.ghi.",
         {10, 3, Strategy::Sentence},
         {{"abc.def.", {0, 8}}, {"def.ghi.", {4, 12}}}},
        {"without overlap the next chunk starts at the sentence that did not fit",
         "abc.def.ghi.",
         {10, 0, Strategy::Sentence},
         {{"abc.def.", {0, 8}}, {"ghi.", {8, 12}}}},
        {"an overlap the chunk cannot give still advances one sentence",
         "ab.cd.efghij.",
         {7, 6, Strategy::Sentence},
         {{"ab.cd.", {0, 6}}, {"cd.", {3, 6}}, {"efghij.", {6, 13}}}},
        {"a sentence longer than the maximum is one chunk, never cut",
         "abcdefghijk.",
         {5, 0, Strategy::Sentence},
         {{"abcdefghijk.", {0, 12}}}},
        {"a text without terminator is one sentence",
         "no terminator here",
         {5, 2, Strategy::Sentence},
         {{"no terminator here", {0, 18}}}},
        {"white space is kept", "   ", {512, 64, Strategy::Sentence}, {{"   ", {0, 3}}}},
        {"an empty text has no chunk", "", {4, 1, Strategy::FixedSize}, {}},
        {"an empty text has no chunk", "", {4, 1, Strategy::Sentence}, {}},
    };
    for (const auto& c : cases) {
        // Names the failing row; the two rows for an empty text share a name and differ in their
        // strategy.
        SCOPED_TRACE(c.name);
        const auto chunks = chunk_text_with_spans(c.text, c.config);
        // The result must hold chunks before it is dereferenced below.
        ASSERT_TRUE(chunks.has_value()) << chunks.error().to_string();
        // Compares the number of chunks, their order, their texts and their spans at once.
        EXPECT_EQ(*chunks, c.chunks);
    }
}

// An empty text gives no chunks under a valid configuration, so the error below shows that the
// configuration is checked even when there is nothing to cut.
TEST(ChunkerTest, RefusesAConfigurationThatCannotAdvanceBeforeLookingAtTheText) {
    testing::expect_rag_error(chunk_text_with_spans("", {0, 0, Strategy::Sentence}),
                              RagError::Kind::Config,
                              "Configuration error: chunker.max_chars must be > 0");
    // An overlap equal to the size is refused for fixed windows too. The expected text has the
    // prefix "Configuration error: ", which the bare message of the error does not carry.
    testing::expect_rag_error(
        chunk_text_with_spans("some text.", {64, 64, Strategy::FixedSize}), RagError::Kind::Config,
        "Configuration error: chunker.overlap (64) must be < chunker.max_chars (64)");
}

}  // namespace
}  // namespace razuvod::rag
