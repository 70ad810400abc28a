/*
 * Checks how transcriptions become inputs for intermediate summaries. One function cuts the
 * transcriptions after a resume id into chunks; the other gathers them into a single pending
 * input, or returns nothing when none qualifies. The tests compare whole results: the texts, the
 * start and end in session seconds, and the id to resume after.
 */
#include "engine/event_loop/task/transcript_summarize/intermediate_summary_input.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine {
namespace {

// A transcription of one segment spoken from `start` to `end` session seconds.
TranscriptDataV1 spoken(std::int64_t id, double start, double end, std::string text) {
    TranscriptDataV1 data;
    // The transcription and its single segment share the id.
    data.id = id;
    data.transcript.push_back(
        SegmentV1{.id = id, .text = std::move(text), .global_start = start, .global_end = end});
    return data;
}

// Twelve transcriptions of 60 s each, ids 1 to 12, texts "t1" to "t12".
std::vector<TranscriptDataV1> twelve_minutes() {
    std::vector<TranscriptDataV1> all;
    for (std::int64_t id = 1; id <= 12; ++id) {
        // Segments follow each other without a gap: id 3 runs from 120 to 180.
        const double start = 60.0 * static_cast<double>(id - 1);
        all.push_back(spoken(id, start, start + 60.0, "t" + std::to_string(id)));
    }
    return all;
}

TEST(IntermediateSummaryInputTest, TwelveMinutesMakeTwoFiveMinuteChunksAndARemainder) {
    const std::vector<PendingIntermediateSummaryInput> chunks =
        collect_intermediate_summary_chunks(twelve_minutes(), std::nullopt);
    // Five texts of 60 s reach 300 s and close a chunk, so t1 to t5 span 0 to 300 and t6 to t10
    // span 300 to 600. The last 120 s are still returned as a shorter chunk.
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[0],
              (PendingIntermediateSummaryInput{{"t1", "t2", "t3", "t4", "t5"}, 0.0, 300.0, 5}));
    EXPECT_EQ(chunks[1],
              (PendingIntermediateSummaryInput{{"t6", "t7", "t8", "t9", "t10"}, 300.0, 600.0, 10}));
    EXPECT_EQ(chunks[2], (PendingIntermediateSummaryInput{{"t11", "t12"}, 600.0, 720.0, 12}));
    // After a resume point only the later transcriptions count.
    EXPECT_EQ(collect_intermediate_summary_chunks(twelve_minutes(), 10),
              (std::vector<PendingIntermediateSummaryInput>{chunks[2]}));
}

TEST(IntermediateSummaryInputTest, EmptyTextExtendsTheSpanButMakesNoChunkOfItsOwn) {
    // Id 1 ends at 200, short of 300 s. The empty id 2 takes the span to 310, which closes the
    // chunk with the text "a" and last id 2. Only the empty id 3 is left, and it makes no chunk.
    std::vector<TranscriptDataV1> all = {spoken(1, 0.0, 200.0, "a"), spoken(2, 200.0, 310.0, ""),
                                         spoken(3, 310.0, 400.0, "")};
    const std::vector<PendingIntermediateSummaryInput> chunks =
        collect_intermediate_summary_chunks(all, std::nullopt);
    EXPECT_EQ(chunks, (std::vector<PendingIntermediateSummaryInput>{{{"a"}, 0.0, 310.0, 2}}));
    // Without segments a transcription is not eligible at all.
    TranscriptDataV1 without_segments;
    // Id 4 lies after the resume point 3 used below, so the lack of segments is the only thing
    // that excludes it.
    without_segments.id = 4;
    all.push_back(without_segments);
    EXPECT_EQ(collect_pending_intermediate_summary_input(all, 3), std::nullopt);
}

TEST(IntermediateSummaryInputTest, ThePendingInputCoversEverythingAfterTheResumePoint) {
    struct Case {
        std::string name;
        std::vector<TranscriptDataV1> transcriptions;
        std::optional<std::int64_t> after_id;
        std::optional<PendingIntermediateSummaryInput> expected;
    };
    // The resume id itself is excluded: after 1, a list holding only id 1 gives nothing. The last
    // number of an expected input is the largest id covered, not the id spoken last, so ids 5 and
    // 4 give 5.
    const std::vector<Case> cases = {
        {"nothing after the resume point", {spoken(1, 0.0, 5.0, "a")}, 1, std::nullopt},
        {"texts in spoken order",
         {spoken(1, 0.0, 5.0, "a"), spoken(2, 5.0, 9.0, "b")},
         std::nullopt,
         PendingIntermediateSummaryInput{{"a", "b"}, 0.0, 9.0, 2}},
        {"only empty texts: an input without text",
         {spoken(3, 0.0, 5.0, "")},
         2,
         PendingIntermediateSummaryInput{{}, 0.0, 5.0, 3}},
        // Two devices: the transcription spoken last has the smaller id; resuming after the
        // largest id covers both.
        {"ids out of spoken order",
         {spoken(5, 0.0, 5.0, "first"), spoken(4, 5.0, 9.0, "second")},
         3,
         PendingIntermediateSummaryInput{{"first", "second"}, 0.0, 9.0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collect_pending_intermediate_summary_input(c.transcriptions, c.after_id),
                  c.expected);
    }
}

}  // namespace
}  // namespace razuvod::engine
