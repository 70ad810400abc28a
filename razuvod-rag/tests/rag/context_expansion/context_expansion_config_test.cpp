// The context-expansion configuration: its JSON form, what the readers take and refuse.

#include "rag/context_expansion/context_expansion_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "rag/read_cases.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;

// Each strategy is checked twice, alone and inside a configuration. The member names are part of
// the expected text: autoMerge writes `min_children` in snake case, while the configuration around
// it writes `maxParentChars`.
TEST(ContextExpansionConfigTest, WritesEachStrategyAndReadsItBack) {
    const struct {
        ContextExpansion strategy;
        std::string_view text;
    } cases[] = {
        {expansion::ChildOnly{}, R"({"type":"childOnly"})"},
        {expansion::Neighbors{1, 2}, R"({"type":"neighbors","before":1,"after":2})"},
        {expansion::FullParent{}, R"({"type":"fullParent"})"},
        {expansion::AutoMerge{2, 4000},
         R"({"type":"autoMerge","min_children":2,"max_parent_chars":4000})"},
    };
    for (const auto& c : cases) {
        testing::expect_round_trip(c.strategy, c.text);
        // The strategy's text is nested unchanged, so childOnly gives
        // {"strategy":{"type":"childOnly"},"maxParentChars":2000}.
        testing::expect_round_trip(
            ContextExpansionConfig{c.strategy, 2000},
            R"({"strategy":)" + std::string(c.text) + R"(,"maxParentChars":2000})");
    }
}

TEST(ContextExpansionConfigTest, ReadsWhatNoWriterProduces) {
    const ContextExpansionConfig neighbors{expansion::Neighbors{1, 2}, 500};
    constexpr std::string_view NEIGHBORS_TEXT =
        R"({"strategy":{"type":"neighbors","before":1,"after":2},"maxParentChars":500})";
    // Here `type` comes after the fields it governs, so the reader may not depend on seeing it
    // first. The unknown member `x` is ignored, and writing the value back restores the fixed
    // order of NEIGHBORS_TEXT.
    testing::expect_reads_as(
        R"({"maxParentChars":500,"strategy":{"after":2,"before":1,"type":"neighbors","x":0}})",
        neighbors, NEIGHBORS_TEXT);
    // In the array form position replaces names: the strategy, then the limit, and within the
    // strategy the type followed by its fields in order.
    testing::expect_reads_as(R"([["neighbors",1,2],500])", neighbors, NEIGHBORS_TEXT);
    // A member that belongs to another strategy counts as unknown, so `before` does not disturb
    // fullParent.
    testing::expect_reads_as<ContextExpansion>(R"({"type":"fullParent","before":1})",
                                               expansion::FullParent{}, R"({"type":"fullParent"})");
}

TEST(ContextExpansionConfigTest, RefusesWhatItCannotRead) {
    // The last string of each case is a piece of its input, long enough to single out the value
    // concerned: `{"type"` fits the inner object only, where `{` would fit the outer one first.
    // Array lengths leave out the type, so ["neighbors",1] has length 1 and ["autoMerge",1,2,3]
    // has length 3, each against 2 expected.
    const testing::ErrorCase cases[] = {
        {R"({"strategy":{"type":"childOnly"}})", ReadErrorKind::MissingField,
         "missing field `maxParentChars`", "{"},
        {R"({"maxParentChars":1})", ReadErrorKind::MissingField, "missing field `strategy`", "{"},
        {R"({"strategy":{"type":"neighbors","before":1},"maxParentChars":1})",
         ReadErrorKind::MissingField, "missing field `after`", R"({"type")"},
        {R"({"strategy":{"before":1,"after":1},"maxParentChars":1})", ReadErrorKind::MissingField,
         "missing field `type`", R"({"before")"},
        {R"({"strategy":{"type":"parent"},"maxParentChars":1})", ReadErrorKind::UnknownVariant,
         "unknown variant `parent`, expected one of `childOnly`, `neighbors`, `fullParent`, "
         "`autoMerge`",
         R"("parent")"},
        {R"({"strategy":{"type":"childOnly"},"maxParentChars":-5})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-5`, expected u64", "-5"},
        {R"([["childOnly"]])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct ContextExpansionConfig with 2 elements", "[["},
        {R"([["neighbors",1],5])", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct variant ContextExpansion::Neighbors with 2 elements",
         R"(["neighbors")"},
        {R"([["autoMerge",1,2,3],5])", ReadErrorKind::InvalidLength,
         "invalid length 3, expected struct variant ContextExpansion::AutoMerge with 2 elements",
         R"(["autoMerge")"},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<ContextExpansionConfig>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag
