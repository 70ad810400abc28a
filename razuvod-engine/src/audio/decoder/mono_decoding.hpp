#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/decoder/block_decoder.hpp"
#include "audio/sample_unsized.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Reads `decoder` to its end, mixing each block down to one channel and resampling it to
// `sample_rate` as it comes. The samples are those of the whole audio decoded, mixed
// (AudioSampleUnsized::mono) and resampled (AudioSampleUnsized::resample, where the rates
// differ), but only the result is ever held whole. Its room is reserved from the length the
// file states, for at most `reserve_limit` samples: the claim may be false.
Result<AudioSampleUnsized> decode_all_mono(AudioBlockDecoder& decoder, std::uint32_t sample_rate,
                                           std::size_t reserve_limit);

}  // namespace razuvod::engine
