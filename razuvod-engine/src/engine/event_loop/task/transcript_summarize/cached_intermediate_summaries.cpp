#include "engine/event_loop/task/transcript_summarize/cached_intermediate_summaries.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

// `earlier` <= `later`; a NaN time fails, so it makes the stored set inconsistent.
bool in_order(double earlier, double later) { return earlier <= later; }

// Each summary holds text and covers the transcriptions spoken up to one whose end it shares,
// and the summaries end in order. Their spans may overlap: with two inputs, speech of both
// straddles the boundary between two summaries.
bool is_consistent(const std::vector<TranscriptDataV1>& transcriptions,
                   const std::vector<TranscriptSummaryV1>& stored) {
    for (std::size_t index = 0; index < stored.size(); ++index) {
        const TranscriptSummaryV1& summary = stored[index];
        if (summary.is_final || utf8::is_blank(summary.summary) ||
            !in_order(summary.global_start, summary.global_end) ||
            !resume_point_ending_at(transcriptions, summary.global_end)) {
            return false;
        }
        if (index > 0 && !in_order(stored[index - 1].global_end, summary.global_end)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> resume_point_ending_at(
    const std::vector<TranscriptDataV1>& transcriptions, double global_end) {
    std::optional<std::int64_t> largest;
    for (const TranscriptDataV1& transcription : transcriptions) {
        // Without segments a transcription has not been summarised, nor passed over.
        if (transcription.transcript.empty()) {
            continue;
        }
        largest = std::max(largest.value_or(transcription.id), transcription.id);
        if (std::abs(transcription.transcript.back().global_end - global_end) <=
            SUMMARY_END_TOLERANCE_SECONDS) {
            return largest;
        }
    }
    return std::nullopt;
}

CachedIntermediateSummaries reusable_cached_intermediate_summaries(
    const std::vector<TranscriptDataV1>& transcriptions,
    const std::vector<TranscriptSummaryV1>& stored) {
    using Kind = CachedIntermediateSummaries::Kind;
    if (stored.empty()) {
        return {};
    }
    if (!is_consistent(transcriptions, stored)) {
        return {.kind = Kind::NotReusable};
    }
    return {
        .kind = Kind::Reusable,
        .summaries = stored,
        .last_transcription_id = resume_point_ending_at(transcriptions, stored.back().global_end)};
}

}  // namespace razuvod::engine
