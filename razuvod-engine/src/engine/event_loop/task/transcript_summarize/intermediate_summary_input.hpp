#pragma once

// The transcript text an intermediate summary is made from. A transcription is eligible after
// a resume point when its id is larger (no resume point counts as 0) and it has segments.
// Each input records the largest id it covers, so a summary resumes after every transcription
// it covered even when ids and spoken order disagree (several input devices).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcript_data/data/transcript_data.hpp"

namespace razuvod::engine {

struct PendingIntermediateSummaryInput {
    // The non-empty plain texts of the covered transcriptions, in order.
    std::vector<std::string> texts;
    // From the first covered segment's start to the last covered segment's end.
    double global_start = 0.0;
    double global_end = 0.0;
    // The largest id among the covered transcriptions: the next resume point.
    std::int64_t last_transcription_id = 0;

    bool operator==(const PendingIntermediateSummaryInput&) const = default;
};

// A chunk is closed once it spans this much session time and holds text.
inline constexpr double INTERMEDIATE_CHUNK_SECONDS = 300.0;

// All eligible transcriptions, in the given order, as one input (its texts may be empty);
// none when no transcription is eligible.
std::optional<PendingIntermediateSummaryInput> collect_pending_intermediate_summary_input(
    const std::vector<TranscriptDataV1>& transcriptions, std::optional<std::int64_t> after_id);

// The eligible transcriptions in chunks of at least 300 s that hold text, the rest as a
// shorter last chunk when it holds text; a transcription without text still extends its
// chunk's span.
std::vector<PendingIntermediateSummaryInput> collect_intermediate_summary_chunks(
    const std::vector<TranscriptDataV1>& transcriptions, std::optional<std::int64_t> after_id);

}  // namespace razuvod::engine
