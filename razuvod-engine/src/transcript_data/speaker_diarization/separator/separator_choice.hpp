#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// The environment variable that chooses the speaker separator of new transcript instances.
inline constexpr const char* SPK_CLUSTERING_ENV = "RAZUVOD_SPK_CLUSTERING";

enum class SeparatorKind {
    // Nearest-centroid assignment with Viterbi resegmentation (the default).
    VbHmm,
    // HDBSCAN over micro-clusters with stable speaker ids.
    Online,
};

// The variable's value now; "Default" when it is unset or not valid UTF-8.
std::string read_spk_clustering_env();

// Exactly "HDBSCAN" (byte for byte) chooses the online separator; every other value ("VB-HMM",
// "VBX", "VBHMM", "Default", "hdbscan", "") the VB-HMM one.
SeparatorKind separator_kind_for(std::string_view value);

// An empty separator of that kind with the configuration the system uses.
std::unique_ptr<SpeakerSeparator> make_speaker_separator(SeparatorKind kind);

// The separator a transcript instance sets up with: the variable is read on every call.
std::unique_ptr<SpeakerSeparator> create_speaker_separator();

}  // namespace razuvod::engine
