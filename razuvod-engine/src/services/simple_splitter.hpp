#pragma once

#include <optional>
#include <vector>

#include "audio/audio_group.hpp"
#include "audio/data.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {

// The fixed-length splitter's map function, after the duration-buffering stage: every chunk
// becomes a batch of exactly one group holding all of its audio, both of its time mappings and
// the instant `clock` gives now; the time-out marker (the absent value) yields nothing.
Result<std::optional<std::vector<TranscriptAudioGroup>>> simple_splitter_map(
    std::optional<AudioWithGlobalTimeConverter> chunk, const rt::Clock& clock = rt::real_clock());

}  // namespace razuvod::engine
