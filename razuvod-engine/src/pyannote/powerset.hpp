#pragma once

#include <cstddef>
#include <span>

#include "pyannote/annotation.hpp"
#include "pyannote/array3.hpp"

namespace razuvod::engine::pyannote {

// Samples per model chunk: 10 s at 16 kHz.
inline constexpr std::size_t CHUNK_SAMPLES = 160000;
inline constexpr float CHUNK_SECONDS = 10.0F;

// Cuts the samples into chunks of CHUNK_SAMPLES, the last one completed with zeros, stacked as
// [chunks, 1, CHUNK_SAMPLES]; no chunk for no samples.
Array3 stack_chunks(std::span<const float> samples);

// Turns the network output [chunks, frames, 7] (log-probabilities over the powerset classes:
// none, speaker 1, 2, 3, speakers 1+2, 1+3, 2+3) into the speech runs of each local speaker,
// labelled "speaker_1" to "speaker_3" on track "1", in seconds from the first chunk's start.
// Each frame takes its first most probable class; a frame of NaNs takes none.
Annotation annotate_powerset(const Array3& log_probabilities);

}  // namespace razuvod::engine::pyannote
