#include "engine/event_loop/task/transcript_summarize/cached_intermediate_summaries.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace razuvod::engine {
namespace {

bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

// `earlier` <= `later`; a NaN time fails, so it makes the stored set inconsistent.
bool in_order(double earlier, double later) { return earlier <= later; }

bool is_consistent(const std::vector<TranscriptSummaryV1>& stored) {
    for (std::size_t index = 0; index < stored.size(); ++index) {
        const TranscriptSummaryV1& summary = stored[index];
        if (summary.is_final || is_blank(summary.summary) ||
            !in_order(summary.global_start, summary.global_end)) {
            return false;
        }
        if (index == 0) {
            continue;
        }
        const TranscriptSummaryV1& before = stored[index - 1];
        if (!in_order(before.global_start, summary.global_start) ||
            !in_order(before.global_end, summary.global_start) ||
            !in_order(before.global_end, summary.global_end)) {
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
    if (transcriptions.empty() || !is_consistent(stored)) {
        return {.kind = Kind::NotReusable};
    }
    const std::optional<std::int64_t> resume =
        resume_point_ending_at(transcriptions, stored.back().global_end);
    if (!resume) {
        return {.kind = Kind::NotReusable};
    }
    return {.kind = Kind::Reusable, .summaries = stored, .last_transcription_id = resume};
}

}  // namespace razuvod::engine
