/*
 * Takes a buffered chunk apart and moves its audio and both time converters into a batch of one
 * group; an absent chunk gives an absent result, not an empty batch, and a failing decompose
 * returns its error.
 */
#include "services/simple_splitter.hpp"

#include <utility>

namespace razuvod::engine {

Result<std::optional<std::vector<TranscriptAudioGroup>>> simple_splitter_map(
    std::optional<AudioWithGlobalTimeConverter> chunk, const rt::Clock& clock) {
    if (!chunk) {
        return std::nullopt;
    }
    AudioWithGlobalTimeConverter::Parts parts = RZ_TRY(std::move(*chunk).decompose());
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(TranscriptAudioGroup{
        .real_time_converter = std::move(parts.converter),
        .global_time_converter = std::move(parts.global_converter),
        .audio = std::move(parts.sample),
        .created_at = clock.now(),
    });
    return groups;
}

}  // namespace razuvod::engine
