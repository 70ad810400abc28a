/*
 * Prepares a session's transcriptions for the exports: it loads them with their segments, lays the
 * newest manual text of each over the recognised text, and answers who spoke and when.
 * transcriptions_for_export runs first; the other functions then work on one record at a time. The
 * start and end times come from the first and last segment, so a caller drops records without
 * segments before asking for them.
 */
#include "transcript_data/instance/export/transcriptions_for_export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "sqlite/statement.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {

void apply_manual_texts(std::vector<TranscriptDataV1>& transcriptions,
                        const ManualTexts& manual_texts) {
    for (TranscriptDataV1& transcription : transcriptions) {
        const auto manual = manual_texts.find(transcription.id);
        // A record without segments has no front() to take the text, so its manual text is not
        // applied.
        if (manual == manual_texts.end() || transcription.transcript.empty()) {
            continue;
        }
        transcription.transcript.front().text = manual->second;
        // Segments "a", "b", "c" with the manual text "x" become "x", "", "". They are emptied,
        // not erased, because transcription_end still reads the time of the last one.
        for (auto segment = transcription.transcript.begin() + 1;
             segment != transcription.transcript.end(); ++segment) {
            segment->text.clear();
        }
    }
}

Result<std::vector<TranscriptDataV1>> TranscriptInstance::transcriptions_for_export(
    Location where) {
    std::vector<TranscriptDataV1> transcriptions = RZ_TRY_AT(where, get_all_transcriptions());
    // The newest manual row of each transcription, whatever its language.
    sqlite::Statement statement = RZ_TRY_AT(
        where, conn_.prepare("SELECT transcription_id, text FROM transcription_texts WHERE id IN "
                             "(SELECT MAX(id) FROM transcription_texts WHERE type = 'manual' "
                             "GROUP BY transcription_id) ORDER BY id"));
    ManualTexts manual_texts;
    while (RZ_TRY_AT(where, statement.step())) {
        manual_texts.insert_or_assign(RZ_TRY_AT(where, statement.int64_at(0)),
                                      RZ_TRY_AT(where, statement.text_at(1)));
    }
    apply_manual_texts(transcriptions, manual_texts);
    return transcriptions;
}

ExportSpeaker export_speaker(const TranscriptDataV1& transcription,
                             std::span<const SpeakerV1> speakers) {
    if (transcription.speaker.empty()) {
        return {};
    }
    const std::int64_t speaker_id = transcription.speaker.front().speaker_id;
    const auto found = std::ranges::find(speakers, speaker_id, &SpeakerV1::id);
    // name points into the caller's speakers, which must outlive the result.
    return {.assigned = true, .name = found == speakers.end() ? nullptr : &found->name};
}

double seconds_for_export(double seconds) {
    const auto narrow = static_cast<float>(seconds);
    // NaN, infinity and a value that changes when narrowed are no widened floats: the double 0.68
    // differs from its float and returns as it is.
    if (!std::isfinite(seconds) || static_cast<double>(narrow) != seconds) {
        return seconds;
    }
    std::array<char, 64> buffer{};
    // Without a precision, to_chars gives the shortest digits that read back as the same float:
    // "0.68" for the float nearest 0.68, which from_chars then parses as a double.
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), narrow);
    double shortest = seconds;
    std::from_chars(buffer.data(), written.ptr, shortest);
    return shortest;
}

double transcription_start(const TranscriptDataV1& transcription) {
    return seconds_for_export(transcription.transcript.front().global_start);
}

double transcription_end(const TranscriptDataV1& transcription) {
    return seconds_for_export(transcription.transcript.back().global_end);
}

}  // namespace razuvod::engine
