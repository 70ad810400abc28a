/*
 * Turns a decoder's blocks into one mono track at the requested rate. Each block is mixed down,
 * then either appended directly or pushed through a resampler that lives for the whole read.
 * Running inside without_bad_alloc makes a failed allocation an error result.
 */
#include "audio/decoder/mono_decoding.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "audio/audio_utils.hpp"
#include "audio/decoder/out_of_memory.hpp"
#include "audio/decoder/segmented_resampler.hpp"

namespace razuvod::engine {
namespace {

// The output samples `frames` at `source_rate` make at `target_rate`.
std::size_t converted_length(std::uint64_t frames, std::uint32_t source_rate,
                             std::uint32_t target_rate) {
    if (source_rate == 0)
        return 0;
    // Rounded up so that a partial last sample has room: 1000 frames from 44100 to 48000 Hz come
    // to 1088.4, hence 1089.
    return static_cast<std::size_t>(
        std::ceil(static_cast<double>(target_rate) * static_cast<double>(frames) /
                  static_cast<double>(source_rate)));
}

}  // namespace

Result<AudioSampleUnsized> decode_all_mono(AudioBlockDecoder& decoder, std::uint32_t sample_rate,
                                           std::size_t reserve_limit) {
    return without_bad_alloc([&]() -> Result<AudioSampleUnsized> {
        const AudioSpec spec = decoder.spec();
        std::vector<float> out;
        // Only a starting size: if the stated length is too low or the limit cuts it, the vector
        // grows as samples arrive.
        out.reserve(
            std::min(converted_length(decoder.total_frames(), spec.sample_rate, sample_rate),
                     reserve_limit));
        // A file at the wanted rate is only mixed; a rate of 0 on either side gives no samples,
        // as resampling does.
        const bool same_rate = spec.sample_rate == sample_rate;
        std::optional<SegmentedResampler> resampler;
        if (!same_rate && spec.sample_rate > 0 && sample_rate > 0)
            resampler.emplace(spec.sample_rate, sample_rate);

        AudioSampleUnsized::Channels block(spec.channels);
        std::vector<float> mixed;
        while (RZ_TRY(decoder.decode_next(block))) {
            if (resampler) {
                // append_mono adds to its target, so the previous block's mix must go first or it
                // would be resampled twice.
                mixed.clear();
                AudioUtils::append_mono(block, mixed);
                RZ_TRY(resampler->push(mixed, out));
            } else if (same_rate) {
                AudioUtils::append_mono(block, out);
            }
            // Clearing drops samples already used but keeps the channel vectors and their capacity
            // for the next block.
            for (auto& channel : block)
                channel.clear();
        }
        // Samples still held by the resampler come out only here, after the last block; skipping
        // this would shorten the end.
        if (resampler)
            RZ_TRY(resampler->finish(out));

        // Bit depth and sample format carry over from the source; only channel count and rate
        // change.
        AudioSpec mono = spec;
        mono.channels = 1;
        mono.sample_rate = sample_rate;
        AudioSampleUnsized::Channels channels;
        channels.push_back(std::move(out));
        return AudioSampleUnsized::create(std::move(channels), mono);
    });
}

}  // namespace razuvod::engine
