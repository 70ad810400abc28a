/*
 * Turns an environment variable into a new speaker separator by reading its text, mapping the text
 * to a kind and constructing that kind with a default configuration, so that no text is rejected.
 */
#include "transcript_data/speaker_diarization/separator/separator_choice.hpp"

#include <cstdlib>

#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {

std::string read_spk_clustering_env() {
    const char* value = std::getenv(SPK_CLUSTERING_ENV);
    if (value == nullptr || !utf8::is_valid(value)) {
        return "Default";
    }
    return value;
}

SeparatorKind separator_kind_for(std::string_view value) {
    return value == "HDBSCAN" ? SeparatorKind::Online : SeparatorKind::VbHmm;
}

std::unique_ptr<SpeakerSeparator> make_speaker_separator(SeparatorKind kind) {
    switch (kind) {
        case SeparatorKind::Online:
            return std::make_unique<OnlineSpeakerSeparator>(HdbscanMiniBatchConfigCS{});
        case SeparatorKind::VbHmm:
            break;
    }
    // The VbHmm case breaks out to this line, which also serves a value outside the enumerators,
    // so the function returns a separator on every path.
    return std::make_unique<VbHmmSeparator>(VbHmmConfig{});
}

std::unique_ptr<SpeakerSeparator> create_speaker_separator() {
    return make_speaker_separator(separator_kind_for(read_spk_clustering_env()));
}

}  // namespace razuvod::engine
