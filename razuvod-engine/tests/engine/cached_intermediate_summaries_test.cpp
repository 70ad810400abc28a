/*
 * Passes lists of transcriptions and stored summaries to the reuse check and compares the verdict,
 * the id to resume after and the summaries handed back. Stored summaries are taken as a whole or
 * not at all: one bad entry rejects the list, and then no id and no summaries come back. Times
 * decide whether a summary fits the transcriptions, while ids decide only where to resume.
 */
#include "engine/event_loop/task/transcript_summarize/cached_intermediate_summaries.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace razuvod::engine {
namespace {

using Kind = CachedIntermediateSummaries::Kind;

// Ordered comparisons with NaN are false, so a check that merely looks for a start after its end
// would let such a time through.
constexpr double NAN_TIME = std::numeric_limits<double>::quiet_NaN();

// Builds a transcription with one segment of one second: an end of 60.0 gives speech from 59.0 to
// 60.0.
TranscriptDataV1 ending_at(std::int64_t id, double end) {
    TranscriptDataV1 data;
    data.id = id;
    data.transcript.push_back(
        SegmentV1{.id = id, .text = "x", .global_start = end - 1.0, .global_end = end});
    return data;
}

// The defaults give a summary that passes the text check, so a case spells out only what it wants
// to break. The fixed id plays no part in the expected results.
TranscriptSummaryV1 section(double start, double end, std::string text = "s") {
    return {.id = 1, .summary = std::move(text), .global_start = start, .global_end = end};
}

TEST(CachedIntermediateSummariesTest, StoredSummariesAreReusedOnlyWhenConsistent) {
    // Ends at 60, 120 and 180 s with ids in spoken order, so summaries reaching 120 s resume after
    // id 2 and leave only the third transcription to do.
    const std::vector<TranscriptDataV1> spoken = {ending_at(1, 60.0), ending_at(2, 120.0),
                                                  ending_at(3, 180.0)};
    TranscriptSummaryV1 final_one = section(0.0, 120.0);
    final_one.is_final = true;
    struct Case {
        std::string name;
        std::vector<TranscriptDataV1> transcriptions;
        std::vector<TranscriptSummaryV1> stored;
        Kind kind;
        std::optional<std::int64_t> resume;
    };
    // The tolerance is tried from both sides: 120.0009 is 0.0009 s past the end at 120 and still
    // matches, while 120.0011 is 0.0011 s past it and matches nothing. Most rejected lists break a
    // single rule, so a failure points to that rule.
    const std::vector<Case> cases = {
        {"nothing stored", spoken, {}, Kind::NothingCached, std::nullopt},
        {"no transcriptions", {}, {section(0.0, 60.0)}, Kind::NotReusable, std::nullopt},
        {"ends with a transcription",
         spoken,
         {section(0.0, 60.0), section(60.0, 120.0)},
         Kind::Reusable,
         2},
        {"ends within a millisecond", spoken, {section(0.0, 120.0009)}, Kind::Reusable, 2},
        {"ends a little further off",
         spoken,
         {section(0.0, 120.0011)},
         Kind::NotReusable,
         std::nullopt},
        {"a final summary", spoken, {final_one}, Kind::NotReusable, std::nullopt},
        {"blank text", spoken, {section(0.0, 60.0, " \n\t")}, Kind::NotReusable, std::nullopt},
        {"starts after it ends", spoken, {section(70.0, 60.0)}, Kind::NotReusable, std::nullopt},
        {"ideographic spaces",
         spoken,
         {section(0.0, 60.0, "\u3000\u3000")},
         Kind::NotReusable,
         std::nullopt},
        // Two inputs: speech of both straddles the boundary between the summaries.
        {"overlapping", spoken, {section(0.0, 60.0), section(50.0, 120.0)}, Kind::Reusable, 2},
        {"an earlier one ends with no transcription",
         spoken,
         {section(0.0, 90.0), section(90.0, 120.0)},
         Kind::NotReusable,
         std::nullopt},
        {"an end before the one before",
         spoken,
         {section(60.0, 120.0), section(0.0, 60.0)},
         Kind::NotReusable,
         std::nullopt},
        {"a start that is not a number",
         spoken,
         {section(NAN_TIME, 60.0), section(60.0, 120.0)},
         Kind::NotReusable,
         std::nullopt},
        {"an end that is not a number",
         spoken,
         {section(0.0, NAN_TIME), section(60.0, 120.0)},
         Kind::NotReusable,
         std::nullopt},
        // Two devices: the transcription spoken first has the larger id. Resuming after the
        // largest id spoken so far leaves nothing covered to summarise again.
        {"ids out of spoken order",
         {ending_at(5, 60.0), ending_at(4, 120.0), ending_at(6, 180.0)},
         {section(0.0, 120.0)},
         Kind::Reusable,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CachedIntermediateSummaries cached =
            reusable_cached_intermediate_summaries(c.transcriptions, c.stored);
        EXPECT_EQ(cached.kind, c.kind);
        // Empty unless the verdict is Reusable, so a caller cannot resume from a rejected list.
        EXPECT_EQ(cached.last_transcription_id, c.resume);
        // On reuse the stored list must come back complete and in its order, not trimmed to the
        // entries that fit.
        EXPECT_EQ(cached.summaries,
                  c.kind == Kind::Reusable ? c.stored : std::vector<TranscriptSummaryV1>{});
    }
}

}  // namespace
}  // namespace razuvod::engine
