#pragma once

#include <cstdint>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// A file's audio decoded front to back, block by block, in the format the file starts with
// (its first rate and channel count, channels in WAV order).
class AudioBlockDecoder {
  public:
    virtual ~AudioBlockDecoder() = default;

    virtual const AudioSpec& spec() const noexcept = 0;
    // Frames per channel the file states it holds; 0 when unknown. Only the file's claim: it may
    // be far beyond the audio the file holds.
    virtual std::uint64_t total_frames() const noexcept = 0;
    // Decodes until at least one frame was appended to `out` (one vector per channel of the
    // spec). False, with nothing appended, at the end of the audio.
    virtual Result<bool> decode_next(AudioSampleUnsized::Channels& out) = 0;
};

}  // namespace razuvod::engine
