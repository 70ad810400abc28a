#pragma once

// What every transcript export reads: the transcriptions with their manual texts applied, and
// who spoke each one.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "transcript_data/data/speaker.hpp"
#include "transcript_data/data/transcript_data.hpp"

namespace razuvod::engine {

// The latest manual text of each transcription that has one, by transcription id.
using ManualTexts = std::unordered_map<std::int64_t, std::string>;

// Puts each transcription's manual text in its first segment and empties the others, so its
// plain text is the manual text; ids, times and speakers stay.
void apply_manual_texts(std::vector<TranscriptDataV1>& transcriptions,
                        const ManualTexts& manual_texts);

// The speaker of a transcription as the exports see it.
struct ExportSpeaker {
    // The transcription names a speaker (its first candidate).
    bool assigned = false;
    // That speaker's name; null when the speaker is no longer among the session's speakers.
    const std::string* name = nullptr;
};

ExportSpeaker export_speaker(const TranscriptDataV1& transcription,
                             std::span<const SpeakerV1> speakers);

// A time as the exports write it: a time that is a 32-bit float widened (as the recognisers
// give them) becomes the double of that float's shortest decimal, 0.68 rather than
// 0.680000007152557; any other value stays as it is.
double seconds_for_export(double seconds);

// The global start of the first segment and the global end of the last, as exports write
// times; the transcription must have a segment.
double transcription_start(const TranscriptDataV1& transcription);
double transcription_end(const TranscriptDataV1& transcription);

}  // namespace razuvod::engine
