/*
 * Joins short transcriptions to the one kept before them, in a single pass that follows the order
 * of the input, and logs the counts before and after.
 */
#include "transcript_data/instance/merge_short_transcriptions.hpp"

#include <utility>

#include "log/log.hpp"
#include "transcript_data/instance/log_target.hpp"

namespace razuvod::engine {
std::vector<TranscriptDataV1> merge_short_audio_transcriptions(
    std::vector<TranscriptDataV1> transcriptions) {
    if (transcriptions.size() < 2) {
        return transcriptions;
    }
    const std::size_t input_count = transcriptions.size();
    std::vector<TranscriptDataV1> merged;
    for (TranscriptDataV1& current : transcriptions) {
        const std::vector<SegmentV1>& segments = current.transcript;
        // The first transcription has nothing before it and is kept however short it is.
        if (!segments.empty() && !merged.empty() && !merged.back().transcript.empty()) {
            const double span = segments.back().global_end - segments.front().global_start;
            std::vector<SegmentV1>& previous = merged.back().transcript;
            // The gap runs from the last segment kept so far, which may itself have been joined:
            // pieces of 0.5 s, one second apart, all end up in one record.
            const double gap = segments.front().global_start - previous.back().global_end;
            // Written so that a NaN span or gap keeps the transcription apart.
            if (span < SHORT_TRANSCRIPTION_SPAN && gap <= SHORT_TRANSCRIPTION_MAX_GAP) {
                previous.insert(previous.end(), std::make_move_iterator(current.transcript.begin()),
                                std::make_move_iterator(current.transcript.end()));
                continue;
            }
        }
        merged.push_back(std::move(current));
    }
    RZ_DEBUG(TRANSCRIPT_DATA_LOG_TARGET, "短時間音声統合完了: {}個 → {}個の文字起こし", input_count,
             merged.size());
    return merged;
}

}  // namespace razuvod::engine
