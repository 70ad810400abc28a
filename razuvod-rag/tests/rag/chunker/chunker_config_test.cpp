// The chunker configuration: its JSON form, and the rules the chunker checks before it cuts.

#include "rag/chunker/chunker_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "rag/read_cases.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;

TEST(ChunkerConfigTest, WritesEveryKeyAndReadsTheStrategyAsDefaulted) {
    // The braces fill the members in the order max_chars, overlap, strategy, which is also the
    // order of the keys in the text.
    testing::expect_round_trip(ChunkerConfig{512, 64, ChunkerStrategy::Sentence},
                               R"({"max_chars":512,"overlap":64,"strategy":"Sentence"})");
    testing::expect_round_trip(ChunkerConfig{100, 0, ChunkerStrategy::FixedSize},
                               R"({"max_chars":100,"overlap":0,"strategy":"FixedSize"})");
    constexpr std::string_view DEFAULT_TEXT =
        R"({"max_chars":512,"overlap":64,"strategy":"Sentence"})";
    const ChunkerConfig sentence{512, 64, ChunkerStrategy::Sentence};
    // Keys may come in any order, the unknown `maxChars` is ignored, and the absent strategy
    // becomes Sentence. The last argument is the text the value is written back as, so the default
    // appears there in full.
    testing::expect_reads_as(R"({"overlap":64,"max_chars":512,"maxChars":1})", sentence,
                             DEFAULT_TEXT);
    // An array gives the members by position. The strategy comes last, so it can be left off here
    // just as in the object form.
    testing::expect_reads_as("[512,64]", sentence, DEFAULT_TEXT);
    testing::expect_reads_as(R"([512,64,"Sentence"])", sentence, DEFAULT_TEXT);
    // Reading checks no rule of the chunker.
    testing::expect_reads_as(R"({"max_chars":0,"overlap":9})", ChunkerConfig{0, 9},
                             R"({"max_chars":0,"overlap":9,"strategy":"Sentence"})");
}

// The strategy is the one member with a default: leaving out either number is an error, and a
// misspelt key counts as a missing one.
TEST(ChunkerConfigTest, RefusesWhatItCannotRead) {
    // Each row holds the input, the error kind, its message and the piece of the input the error
    // belongs to. A missing member has no text of its own, so the opening bracket stands for it.
    // An array that is too short is told the expected count, 3, while one that is too long gets a
    // different message.
    const testing::ErrorCase cases[] = {
        {R"({"max_chars":512,"overlap":64,"strategy":"sentence"})", ReadErrorKind::UnknownVariant,
         "unknown variant `sentence`, expected one of `FixedSize`, `Sentence`", R"("sentence")"},
        {R"({"max_chars":512})", ReadErrorKind::MissingField, "missing field `overlap`", "{"},
        {R"({"maxChars":512,"overlap":64})", ReadErrorKind::MissingField,
         "missing field `max_chars`", "{"},
        {R"({"max_chars":51.2,"overlap":64})", ReadErrorKind::InvalidType,
         "invalid type: floating point `51.2`, expected u64", "51.2"},
        {R"({"max_chars":512,"overlap":-1})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-1`, expected u64", "-1"},
        {"[512]", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct ChunkerConfig with 3 elements", "["},
        {R"([512,64,"Sentence",1])", ReadErrorKind::InvalidLength,
         "invalid length 4, expected fewer elements in array", "["},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<ChunkerConfig>(c);
    }
}

// A following window starts max_chars - overlap characters further on, so the overlap must stay
// below the size. 64 with 63 still moves by one character and is valid; 64 with 64 would not move
// at all.
TEST(ChunkerConfigTest, ValidationRefusesChunksThatCannotAdvance) {
    const struct {
        ChunkerConfig config;
        std::string_view error;  // empty: valid
    } cases[] = {
        {{0, 0}, "chunker.max_chars must be > 0"},
        // The size is checked first.
        {{0, 9}, "chunker.max_chars must be > 0"},
        {{64, 64}, "chunker.overlap (64) must be < chunker.max_chars (64)"},
        {{64, 100, ChunkerStrategy::FixedSize},
         "chunker.overlap (100) must be < chunker.max_chars (64)"},
        {{64, 63}, ""},
        {{1, 0}, ""},
    };
    for (const auto& c : cases) {
        const Result<void> checked = c.config.validate();
        // Names the configuration in a failure message, since the rows carry no name of their own.
        SCOPED_TRACE(json::debug_text(c.config));
        if (c.error.empty()) {
            EXPECT_TRUE(checked.has_value());
            continue;
        }
        // Stops here if validation passed, because the lines below read the error.
        ASSERT_FALSE(checked.has_value());
        // The error arrives in a general wrapper; the kind and the bare message can be read after
        // the cast to RagError.
        const auto* error = downcast<RagError>(checked.error().error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), RagError::Kind::Config);
        EXPECT_EQ(error->message(), c.error);
    }
}

}  // namespace
}  // namespace razuvod::rag
