// The query augmentation, conditional rewrite and meeting graph configurations.

#include <gtest/gtest.h>

#include <string>

#include "rag/read_cases.hpp"
#include "rag/config/conditional_rewrite_config.hpp"
#include "rag/config/meeting_graph_config.hpp"
#include "rag/config/query_augment_config.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;
using models::AIModelType;

// An unset model is written as null in both configurations that have one. The keys differ, though:
// the query augmentation writes `model_type`, the conditional rewrite `modelType`.
TEST(QuerySideConfigTest, WritesAndReadsBack) {
    testing::expect_round_trip<QueryAugmentConfig>(query_augment::Hyde{},
                                                   R"({"type":"hyde","model_type":null})");
    // The model is written as its name, not as a number.
    testing::expect_round_trip<QueryAugmentConfig>(
        query_augment::Hyde{AIModelType::Gemma4_E4B_IT},
        R"({"type":"hyde","model_type":"Gemma4_E4B_IT"})");
    testing::expect_round_trip(ConditionalRewriteConfig{}, R"({"modelType":null})");
    testing::expect_round_trip(ConditionalRewriteConfig{AIModelType::Gemma4_E4B_IT},
                               R"({"modelType":"Gemma4_E4B_IT"})");
    // The graph configuration has a single number, which has no default when it is read.
    testing::expect_round_trip(MeetingGraphConfig{3}, R"({"maxRelatedNodesPerMeeting":3})");
}

// Each input is accepted but comes back in the writer's form, so a left out or ignored key turns
// into an explicit null.
TEST(QuerySideConfigTest, ReadsWhatNoWriterProduces) {
    // Typed as the variant, so that the type tag is read and written along with the member.
    const QueryAugmentConfig hyde = query_augment::Hyde{};
    constexpr std::string_view HYDE_TEXT = R"({"type":"hyde","model_type":null})";
    // The settings of versions before 1.4.0.
    testing::expect_reads_as(R"({"type":"hyde"})", hyde, HYDE_TEXT);
    // The camel-case key is not the member's: it is ignored.
    testing::expect_reads_as(R"({"modelType":"Gemma4_E4B_IT","type":"hyde"})", hyde, HYDE_TEXT);
    // The array form has the tag first and then the one member, which must be present even when it
    // is null.
    testing::expect_reads_as(R"(["hyde",null])", hyde, HYDE_TEXT);
    // Without a tag to require, an empty object is a complete rewrite configuration.
    testing::expect_reads_as("{}", ConditionalRewriteConfig{}, R"({"modelType":null})");
    // The reverse of the case above: here the snake-case key is the unknown one, so the model it
    // names is dropped and the value stays unset.
    testing::expect_reads_as(R"({"model_type":"Gemma4_E4B_IT"})", ConditionalRewriteConfig{},
                             R"({"modelType":null})");
    testing::expect_reads_as(R"([null])", ConditionalRewriteConfig{}, R"({"modelType":null})");
    // The array form works for a struct with one member as well; the number is its only element.
    testing::expect_reads_as(R"([7])", MeetingGraphConfig{7}, R"({"maxRelatedNodesPerMeeting":7})");
}

// There is one table for each configuration because the type to read is fixed when the test is
// compiled.
TEST(QuerySideConfigTest, RefusesWhatItCannotRead) {
    // With a single known variant the message says "expected `hyde`" and not "expected one of".
    // The array holding just the tag is refused with length 0, although the object form may leave
    // the model out. An unknown model name is an invalid value, not an unknown variant.
    const testing::ErrorCase augment[] = {
        {R"({"model_type":null})", ReadErrorKind::MissingField, "missing field `type`", "{"},
        {R"({"type":"Hyde"})", ReadErrorKind::UnknownVariant,
         "unknown variant `Hyde`, expected `hyde`", R"("Hyde")"},
        {R"(["hyde"])", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct variant QueryAugmentConfig::Hyde with 1 elements", "["},
        {R"({"type":"hyde","model_type":"NoSuchModel"})", ReadErrorKind::InvalidValue,
         "Matching variant not found", R"("NoSuchModel")"},
    };
    for (const auto& c : augment) {
        testing::expect_read_error<QueryAugmentConfig>(c);
    }
    // An empty array is refused although an empty object is read: the default for a missing model
    // applies to keys and not to positions.
    const testing::ErrorCase rewrite[] = {
        {"[]", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct ConditionalRewriteConfig with 1 elements", "["},
        {R"({"modelType":5})", ReadErrorKind::InvalidType,
         "invalid type: integer `5`, expected a string", "5"},
    };
    for (const auto& c : rewrite) {
        testing::expect_read_error<ConditionalRewriteConfig>(c);
    }
    // The number is required and unsigned, so an empty object and -1 both fail. The last row is a
    // bare string, which is neither of the two accepted forms, object and array.
    const testing::ErrorCase graph[] = {
        {"{}", ReadErrorKind::MissingField, "missing field `maxRelatedNodesPerMeeting`", "{"},
        {R"({"maxRelatedNodesPerMeeting":-1})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-1`, expected u64", "-1"},
        {R"("x")", ReadErrorKind::InvalidType,
         R"(invalid type: string "x", expected struct MeetingGraphConfig)", R"("x")"},
    };
    for (const auto& c : graph) {
        testing::expect_read_error<MeetingGraphConfig>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag
