/*
 * Gathers transcriptions into the input for intermediate summaries, either as one pending input or
 * as a list of chunks. Both collectors use the same eligibility test and grow an input through the
 * same helper, so text, span and resume id are built alike in both.
 */
#include "engine/event_loop/task/transcript_summarize/intermediate_summary_input.hpp"

#include <algorithm>
#include <utility>

namespace razuvod::engine {
namespace {

bool is_eligible(const TranscriptDataV1& transcription, std::optional<std::int64_t> after_id) {
    return transcription.id > after_id.value_or(0) && !transcription.transcript.empty();
}

// Adds the transcription to the input, which starts with it when it has no id yet.
void extend(PendingIntermediateSummaryInput& input, const TranscriptDataV1& transcription) {
    if (input.last_transcription_id == 0) {
        input.global_start = transcription.transcript.front().global_start;
    }
    // Segments may still give no text. The span and the id advance all the same, but no empty
    // string enters the texts.
    if (std::string text = transcription.manuscript_text(); !text.empty()) {
        input.texts.push_back(std::move(text));
    }
    input.global_end = transcription.transcript.back().global_end;
    // A later entry may carry a smaller id: 7 followed by 5 keeps 7, so resuming after 7 passes
    // over both.
    input.last_transcription_id = std::max(input.last_transcription_id, transcription.id);
}

}  // namespace

std::optional<PendingIntermediateSummaryInput> collect_pending_intermediate_summary_input(
    const std::vector<TranscriptDataV1>& transcriptions, std::optional<std::int64_t> after_id) {
    PendingIntermediateSummaryInput input;
    for (const TranscriptDataV1& transcription : transcriptions) {
        if (is_eligible(transcription, after_id)) {
            extend(input, transcription);
        }
    }
    if (input.last_transcription_id == 0) {
        return std::nullopt;
    }
    return input;
}

std::vector<PendingIntermediateSummaryInput> collect_intermediate_summary_chunks(
    const std::vector<TranscriptDataV1>& transcriptions, std::optional<std::int64_t> after_id) {
    std::vector<PendingIntermediateSummaryInput> chunks;
    PendingIntermediateSummaryInput chunk;
    for (const TranscriptDataV1& transcription : transcriptions) {
        if (!is_eligible(transcription, after_id)) {
            continue;
        }
        extend(chunk, transcription);
        // A span from 10 s to 310 s closes the chunk. A span of 400 s without text stays open
        // until a transcription brings some.
        if (chunk.global_end - chunk.global_start >= INTERMEDIATE_CHUNK_SECONDS &&
            !chunk.texts.empty()) {
            chunks.push_back(std::exchange(chunk, PendingIntermediateSummaryInput{}));
        }
    }
    if (!chunk.texts.empty()) {
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace razuvod::engine
