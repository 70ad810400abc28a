/*
 * Turns an environment variable into a speaker separator: the text is read, mapped to a kind and
 * passed to the factory, which builds a default-configured VbHmmSeparator for both kinds. The
 * variable is read anew on each create_speaker_separator call.
 */
#include "transcribe/speaker_diarization/separator/separator_choice.hpp"

#include <cstdlib>

#include "utf8/utf8.hpp"
#include "log/log.hpp"
#include "transcribe/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::transcribe::speaker_diarization::separator";

}  // namespace

std::string read_spk_clustering_env() {
    const char* value = std::getenv(SPK_CLUSTERING_ENV);
    if (value == nullptr || !utf8::is_valid(value)) {
        return "Default";
    }
    return value;
}

SeparatorKind separator_kind_for(std::string_view value) {
    // The match is exact and case-sensitive, so "hdbscan" and "Default" both select VbHmm.
    return value == "HDBSCAN" ? SeparatorKind::Online : SeparatorKind::VbHmm;
}

std::unique_ptr<SpeakerSeparator> make_speaker_separator(SeparatorKind kind) {
    switch (kind) {
        case SeparatorKind::Online:
            RZ_WARN(TARGET,
                    "The online speaker separator is not available in this build; using the "
                    "VB-HMM separator");
            // Leaves the switch for the shared return below, so this kind still gets a working
            // separator.
            break;
        case SeparatorKind::VbHmm:
            break;
    }
    return std::make_unique<VbHmmSeparator>(VbHmmConfig{});
}

std::unique_ptr<SpeakerSeparator> create_speaker_separator() {
    return make_speaker_separator(separator_kind_for(read_spk_clustering_env()));
}

}  // namespace razuvod::engine
