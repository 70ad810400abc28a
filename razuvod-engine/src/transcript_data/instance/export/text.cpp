// The plain-text transcript export and the plain-text summary export.

#include "transcript_data/instance/export/text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "file/replacement_file.hpp"
#include "transcript_data/data/characters.hpp"
#include "transcript_data/data/transcript_text.hpp"
#include "transcript_data/instance/export/summary_selection.hpp"
#include "transcript_data/instance/export/transcriptions_for_export.hpp"
#include "transcript_data/instance/merge_short_transcriptions.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

// Shared by the decode_at calls here, so that they all split malformed bytes into the same units
// and positions agree between them.
constexpr auto ILL_FORMED = utf8::IllFormed::MaximalSubpart;

// The byte length of `text` without its trailing white space.
std::size_t trimmed_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded decoded = utf8::decode_at(text, pos, ILL_FORMED);
        pos += decoded.length;
        if (!utf8::is_white_space(decoded.value)) {
            // Moves past each character that is not white space, so it ends after the last of them
            // and stays 0 when text is all white space.
            end = pos;
        }
    }
    return end;
}

// The byte position of the first character of `text` that is not white space.
std::size_t trimmed_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded decoded = utf8::decode_at(text, pos, ILL_FORMED);
        if (!utf8::is_white_space(decoded.value)) {
            break;
        }
        pos += decoded.length;
    }
    return pos;
}

void write_trimmed_line(std::string& out, std::string_view line) {
    out += line.substr(0, trimmed_end(line));
    out += '\n';
}

// A group's label: the speaker (when asked for) and the clock (as asked for).
void write_label(std::string& out, const TranscriptExportTextConfig& config,
                 const ExportSpeaker& speaker, double start, double end) {
    // With names asked for, a missing speaker gives "[ - ]", while an assigned speaker without a
    // name adds nothing.
    if (config.speaker_name) {
        if (!speaker.assigned) {
            out += "[ - ]";
        } else if (speaker.name != nullptr) {
            out += fmt::format("[{}]", *speaker.name);
        }
    }
    if (config.start_time && config.end_time) {
        out += fmt::format("[{}-{}]", text_clock(start), text_clock(end));
    } else if (config.start_time) {
        out += fmt::format("[{}]", text_clock(start));
    } else if (config.end_time) {
        out += fmt::format("[{}]", text_clock(end));
    }
}

// An entry without a speaker matches nothing, not even another one without, so each of those forms
// its own group.
bool same_speaker(const TranscriptDataV1& first, const TranscriptDataV1& second) {
    return !first.speaker.empty() && !second.speaker.empty() &&
           first.speaker.front().speaker_id == second.speaker.front().speaker_id;
}

}  // namespace

// 3725.9 gives hours floor(1.03) = 1, minutes floor(125.9 / 60) = 2 and seconds floor(5.9) = 5, so
// 01:02:05. Hours are not wrapped at 24.
std::string text_clock(double seconds) {
    const auto hours = static_cast<std::int64_t>(std::floor(seconds / 3600.0));
    const auto minutes = static_cast<std::int64_t>(std::floor(std::fmod(seconds, 3600.0) / 60.0));
    const auto rest = static_cast<std::int64_t>(std::floor(std::fmod(seconds, 60.0)));
    return fmt::format("{:02}:{:02}:{:02}", hours, minutes, rest);
}

// Recomputes from a whole line the state that write_wrapped_text otherwise keeps step by step. The
// count is in characters, but last_white_space is a byte position.
LineWrapState line_wrap_state(std::string_view line) {
    LineWrapState state;
    for (std::size_t pos = 0; pos < line.size();) {
        const utf8::Decoded decoded = utf8::decode_at(line, pos, ILL_FORMED);
        if (utf8::is_white_space(decoded.value)) {
            state.last_white_space = pos;
        }
        pos += decoded.length;
        ++state.characters;
    }
    return state;
}

// Copies text a character at a time into line and breaks once WRAP_CHARACTERS is reached, at the
// last white space if there is one, else right there. A line feed in text ends the line and resets
// the count. The last line is written untrimmed and without a line feed, which export_to_text
// adds.
void write_wrapped_text(std::string& out, std::string_view text) {
    std::string line;
    LineWrapState state;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded decoded = utf8::decode_at(text, pos, ILL_FORMED);
        const std::string_view bytes = text.substr(pos, decoded.length);
        pos += decoded.length;
        if (decoded.value == U'\n') {
            write_trimmed_line(out, line);
            line.clear();
            state = {};
            continue;
        }
        if (utf8::is_white_space(decoded.value)) {
            // Taken before the character is appended, so it is the byte offset of the white space
            // itself.
            state.last_white_space = line.size();
        }
        line += bytes;
        ++state.characters;
        if (state.characters < WRAP_CHARACTERS) {
            continue;
        }
        // If the limit were 5, "ab cdef" would reach it at "ab cd": "ab" is written and "cd" is
        // carried over with a count of 2. The white space at the break is dropped, so the carried
        // part is always below the limit.
        if (state.last_white_space) {
            const std::size_t at = *state.last_white_space;
            write_trimmed_line(out, std::string_view(line).substr(0, at));
            const std::string_view after = std::string_view(line).substr(at);
            line = std::string(after.substr(trimmed_start(after)));
            state = line_wrap_state(line);
        } else {
            // No trimming is needed, because a line that gets here holds no white space.
            out += line;
            out += '\n';
            line.clear();
            state = {};
        }
    }
    out += line;
}

Result<void> TranscriptInstance::export_to_text(const std::filesystem::path& path,
                                                const TranscriptExportTextConfig& config,
                                                Location where) {
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, get_all_speakers());
    // Short entries are merged before grouping, so the groups are formed over the merged list.
    const std::vector<TranscriptDataV1> transcriptions =
        merge_short_audio_transcriptions(RZ_TRY_AT(where, transcriptions_for_export()));
    std::string out;
    for (std::size_t first = 0; first < transcriptions.size();) {
        std::vector<std::size_t> group{first};
        // Extends the group while neighbours share their first speaker. The group holds at least
        // the entry at first, so the outer loop always advances.
        while (group.back() + 1 < transcriptions.size() &&
               same_speaker(transcriptions[group.back()], transcriptions[group.back() + 1])) {
            group.push_back(group.back() + 1);
        }
        // The label spans the group, from the start of its first entry to the end of its last.
        write_label(out, config, export_speaker(transcriptions[first], speakers),
                    transcription_start(transcriptions[first]),
                    transcription_end(transcriptions[group.back()]));
        write_wrapped_text(out, join_transcript_manuscripts(transcriptions, group));
        out += '\n';
        first = group.back() + 1;
    }
    return replace_file_contents(path, out, where);
}

Result<void> TranscriptInstance::export_summaries_to_text(
    const std::filesystem::path& path, const TranscriptSummaryExportConfig& config,
    Location where) {
    return export_joined_summaries(*this, path, config, SummaryTextForm::PlainText, where);
}

}  // namespace razuvod::engine
