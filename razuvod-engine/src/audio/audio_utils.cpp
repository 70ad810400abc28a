#include "audio/audio_utils.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace razuvod::engine {
namespace {

struct ResamplerDeleter {
    void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
};
using Resampler = std::unique_ptr<SpeexResamplerState, ResamplerDeleter>;

// Runs `input` through the converter into out[written...]; returns the new write position.
// Stops when the input is used up or the output is full.
std::size_t run(SpeexResamplerState* state, std::span<const float> input, std::span<float> out,
                std::size_t written) {
    constexpr std::size_t MAX_STEP = std::numeric_limits<spx_uint32_t>::max();
    while (!input.empty() && written < out.size()) {
        auto in_len = static_cast<spx_uint32_t>(std::min(input.size(), MAX_STEP));
        auto out_len = static_cast<spx_uint32_t>(std::min(out.size() - written, MAX_STEP));
        if (speex_resampler_process_float(state, 0, input.data(), &in_len, out.data() + written,
                                          &out_len) != RESAMPLER_ERR_SUCCESS) {
            break;
        }
        input = input.subspan(in_len);
        written += out_len;
        if (in_len == 0 && out_len == 0) {
            break;
        }
    }
    return written;
}

}  // namespace

std::vector<float> AudioUtils::convert_to_mono(std::span<const std::vector<float>> channels) {
    if (channels.empty()) {
        return {};
    }
    if (channels.size() == 1) {
        return channels.front();
    }
    const std::size_t length = channels.front().size();
    const auto divisor = static_cast<float>(channels.size());
    std::vector<float> mixed;
    mixed.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        float sum = 0.0f;
        for (const auto& channel : channels) {
            if (i < channel.size()) {
                sum += channel[i];
            }
        }
        mixed.push_back(sum / divisor);
    }
    return mixed;
}

std::vector<float> AudioUtils::resample_channel(std::span<const float> input,
                                                std::uint32_t source_rate,
                                                std::uint32_t target_rate) {
    if (source_rate == 0 || target_rate == 0) {
        return {};
    }
    const auto output_length = static_cast<std::size_t>(
        std::ceil(static_cast<double>(target_rate) * static_cast<double>(input.size()) /
                  static_cast<double>(source_rate)));
    std::vector<float> output(output_length, 0.0f);
    if (input.empty()) {
        return output;
    }
    int error = RESAMPLER_ERR_SUCCESS;
    Resampler resampler(
        speex_resampler_init(1, source_rate, target_rate, SPEEX_RESAMPLER_QUALITY_DEFAULT, &error));
    if (!resampler || error != RESAMPLER_ERR_SUCCESS) {
        return output;
    }
    // Start the output with the first input sample rather than with the filter's delay, then
    // push the delayed tail out with as many zeros as the filter holds back.
    speex_resampler_skip_zeros(resampler.get());
    std::size_t written = run(resampler.get(), input, output, 0);
    const std::vector<float> flush(speex_resampler_get_input_latency(resampler.get()), 0.0f);
    run(resampler.get(), flush, output, written);
    return output;
}

}  // namespace razuvod::engine
