// The CSV and developer CSV transcript exports.

#include "transcript_data/instance/export/csv.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "file/replacement_file.hpp"
#include "transcript_data/instance/export/transcriptions_for_export.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

// std::to_chars without a precision gives the fewest digits that read back to the same Number, so
// the type matters: 0.1f comes out as 0.1, but widened to double first it would be
// 0.10000000149011612.
template <class Number>
void append_shortest(std::string& out, Number value) {
    // Enough for the longest fixed form of a double (about 330 digits).
    std::array<char, 400> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed);
    // to_chars writes no terminating zero, so the text ends at written.ptr. The buffer holds any
    // double in fixed form, which is why written.ec is not consulted.
    out.append(buffer.data(), written.ptr);
}

bool starts_formula(std::string_view value) {
    // The empty test comes first because front() on an empty view is undefined.
    return !value.empty() && (value.front() == '=' || value.front() == '+' ||
                              value.front() == '-' || value.front() == '@');
}

// The view refers to the string behind speaker.name, not to the ExportSpeaker, so it may outlive a
// temporary ExportSpeaker but not that string. A null name gives an empty cell.
std::string_view speaker_name_cell(const ExportSpeaker& speaker) {
    return speaker.name != nullptr ? std::string_view(*speaker.name) : std::string_view();
}

}  // namespace

void append_quoted_text_cell(std::string& out, std::string_view value) {
    out += '"';
    // The value =a"b comes out as "'=a""b". Commas and line feeds pass through unchanged, since
    // the surrounding quotes keep them inside the cell.
    if (starts_formula(value)) {
        out += '\'';
    }
    for (const char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

void append_number(std::string& out, double value) {
    append_shortest(out, value);
}

// A separate overload keeps float values in float, instead of converting them to double and
// printing extra digits.
void append_number(std::string& out, float value) {
    append_shortest(out, value);
}

Result<void> TranscriptInstance::export_to_csv(const std::filesystem::path& path, Location where) {
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, get_all_speakers());
    const std::vector<TranscriptDataV1> transcriptions =
        RZ_TRY_AT(where, transcriptions_for_export());
    std::string out = "device,speaker,start,end,text\n";
    for (const TranscriptDataV1& transcription : transcriptions) {
        // An entry without segments would give a row with no text, so it gets none.
        if (transcription.transcript.empty()) {
            continue;
        }
        out += std::to_string(transcription.device_id);
        out += ',';
        append_quoted_text_cell(out, speaker_name_cell(export_speaker(transcription, speakers)));
        out += ',';
        append_number(out, transcription_start(transcription));
        out += ',';
        append_number(out, transcription_end(transcription));
        out += ',';
        append_quoted_text_cell(out, transcription.manuscript_text());
        out += '\n';
    }
    return replace_file_contents(path, out, where);
}

// Writes one row per segment rather than one per entry, so the entry's ids, speaker and embedding
// repeat on each of its rows; an entry with no segments leaves no row. Reads
// get_all_transcriptions() rather than transcriptions_for_export().
Result<void> TranscriptInstance::export_to_csv_develop(const std::filesystem::path& path,
                                                       Location where) {
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, get_all_speakers());
    const std::vector<TranscriptDataV1> transcriptions = RZ_TRY_AT(where, get_all_transcriptions());
    std::string out =
        "data_id,device_id,text_id,text,speaker_id,speaker_name,speaker_prob,start,end,"
        "global_start,speaker_embedding\n";
    for (const TranscriptDataV1& transcription : transcriptions) {
        const bool has_speaker = !transcription.speaker.empty();
        // Only the first speaker is exported. Without one the row holds id -1 and probability 0.
        const std::int64_t speaker_id = has_speaker ? transcription.speaker.front().speaker_id : -1;
        const double speaker_prob = has_speaker ? transcription.speaker.front().prob : 0.0;
        const std::string_view speaker_name =
            speaker_name_cell(export_speaker(transcription, speakers));
        std::string embedding;
        if (transcription.embedding_id) {
            const std::optional<std::vector<float>> values =
                RZ_TRY_AT(where, get_embedding(*transcription.embedding_id));
            // The test of values is part of the loop condition, so when get_embedding() finds
            // nothing the cell stays empty.
            for (std::size_t i = 0; values && i < values->size(); ++i) {
                if (i != 0) {
                    embedding += ',';
                }
                append_number(embedding, (*values)[i]);
            }
        }
        for (const SegmentV1& segment : transcription.transcript) {
            out += std::to_string(transcription.id);
            out += ',';
            out += std::to_string(transcription.device_id);
            out += ',';
            out += std::to_string(segment.id);
            out += ',';
            append_quoted_text_cell(out, segment.text);
            out += ',';
            out += std::to_string(speaker_id);
            out += ',';
            append_quoted_text_cell(out, speaker_name);
            out += ',';
            append_number(out, speaker_prob);
            out += ',';
            append_number(out, seconds_for_export(segment.start));
            out += ',';
            append_number(out, seconds_for_export(segment.end));
            out += ',';
            append_number(out, seconds_for_export(segment.global_start));
            // The embedding is one cell with commas between its values, so it needs the quotes;
            // built from numbers, it holds no quote to double.
            out += ",\"";
            out += embedding;
            out += "\"\n";
        }
    }
    return replace_file_contents(path, out, where);
}

}  // namespace razuvod::engine
