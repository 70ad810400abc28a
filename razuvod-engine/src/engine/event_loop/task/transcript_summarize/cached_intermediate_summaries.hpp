#pragma once

// Whether the intermediate summaries stored in a session can be reused when its running
// summary restarts: each must hold text and end where a transcription ends, and their ends
// must not go back in time.

#include <cstdint>
#include <optional>
#include <vector>

#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

struct CachedIntermediateSummaries {
    enum class Kind { NothingCached, Reusable, NotReusable };

    Kind kind = Kind::NothingCached;
    // Reusable: the stored summaries and the resume point after them, the largest id among
    // the transcriptions spoken up to the one the last summary ends with.
    std::vector<TranscriptSummaryV1> summaries{};
    std::optional<std::int64_t> last_transcription_id{};

    bool operator==(const CachedIntermediateSummaries&) const = default;
};

// How close a summary's end must be to a transcription's end to end with it, in seconds.
inline constexpr double SUMMARY_END_TOLERANCE_SECONDS = 0.001;

// `transcriptions` in spoken order; `stored` the session's intermediate summaries in order.
CachedIntermediateSummaries reusable_cached_intermediate_summaries(
    const std::vector<TranscriptDataV1>& transcriptions,
    const std::vector<TranscriptSummaryV1>& stored);

// The resume point after the transcriptions spoken up to the first one whose last segment
// ends at `global_end`: the largest id among them; none when no transcription ends there.
std::optional<std::int64_t> resume_point_ending_at(
    const std::vector<TranscriptDataV1>& transcriptions, double global_end);

}  // namespace razuvod::engine
