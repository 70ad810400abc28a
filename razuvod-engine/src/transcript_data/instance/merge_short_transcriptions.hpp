#pragma once

#include <vector>

#include "transcript_data/data/transcript_data.hpp"

namespace razuvod::engine {

// A transcription spanning under this many seconds joins the one before it ...
inline constexpr double SHORT_TRANSCRIPTION_SPAN = 0.9;
// ... when the silence between them is at most this long (an overlap counts as no silence).
inline constexpr double SHORT_TRANSCRIPTION_MAX_GAP = 2.0;

// Appends the segments of each short transcription to the transcription kept before it; the
// kept one keeps its id, device, speaker and language. Every transcription has a segment; one
// without is kept as it is.
std::vector<TranscriptDataV1> merge_short_audio_transcriptions(
    std::vector<TranscriptDataV1> transcriptions);

}  // namespace razuvod::engine
