#pragma once

#include <cstddef>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"

namespace razuvod::engine {

// The chunks a raw-chunk channel holds: those of one device not yet taken on.
inline constexpr std::size_t RAW_CHUNK_CAPACITY = 10000;

// The chunk in `target`'s format: resampled to its rate (the audio component's resampler), then
// mapped to its channel count (its channel converter). A chunk already in that format passes
// unchanged.
Result<AudioSampleUnsized> convert_to_format(AudioSampleUnsized sample, const AudioSpec& target);

// A sender whose chunks reach `output` converted to `target`, through a forwarding task that
// ends when every copy of the returned sender is gone or `output`'s receiver has gone. Like a
// raw-chunk channel it holds 10000 chunks.
AudioSender adapt_to_format(AudioSender output, const AudioSpec& target);

}  // namespace razuvod::engine
