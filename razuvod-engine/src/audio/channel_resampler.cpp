#include "audio/channel_resampler.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace razuvod::engine {

void ChannelResampler::StateDeleter::operator()(SpeexResamplerState_* state) const noexcept {
    speex_resampler_destroy(state);
}

ChannelResampler::ChannelResampler(std::uint32_t source_rate, std::uint32_t target_rate)
    : source_rate_(source_rate), target_rate_(target_rate) {
    int error = RESAMPLER_ERR_SUCCESS;
    state_.reset(
        speex_resampler_init(1, source_rate, target_rate, SPEEX_RESAMPLER_QUALITY_DEFAULT, &error));
    if (error != RESAMPLER_ERR_SUCCESS)
        state_.reset();
    // Start the output with the first input sample rather than with the filter's delay.
    if (state_)
        speex_resampler_skip_zeros(state_.get());
}

ChannelResampler::ChannelResampler(ChannelResampler&&) noexcept = default;
ChannelResampler& ChannelResampler::operator=(ChannelResampler&&) noexcept = default;
ChannelResampler::~ChannelResampler() = default;

std::size_t ChannelResampler::input_latency() const {
    return state_ ? speex_resampler_get_input_latency(state_.get()) : 0;
}

std::size_t ChannelResampler::owed() const {
    return static_cast<std::size_t>(
        std::ceil(static_cast<double>(target_rate_) * static_cast<double>(consumed_) /
                  static_cast<double>(source_rate_)));
}

// Runs `input` through the converter into `out`, never past the samples owed so far. Stops when
// the input is used up or nothing more is owed.
void ChannelResampler::run(std::span<const float> input, std::vector<float>& out) {
    constexpr std::size_t kMaxStep = std::numeric_limits<spx_uint32_t>::max();
    while (state_ && !input.empty() && emitted_ < owed()) {
        const std::size_t start = out.size();
        const std::size_t room = std::min(owed() - emitted_, kMaxStep);
        out.resize(start + room);
        auto in_len = static_cast<spx_uint32_t>(std::min(input.size(), kMaxStep));
        auto out_len = static_cast<spx_uint32_t>(room);
        int code = speex_resampler_process_float(state_.get(), 0, input.data(), &in_len,
                                                 out.data() + start, &out_len);
        out.resize(start + (code == RESAMPLER_ERR_SUCCESS ? out_len : 0));
        if (code != RESAMPLER_ERR_SUCCESS || (in_len == 0 && out_len == 0))
            break;
        input = input.subspan(in_len);
        emitted_ += out_len;
    }
}

void ChannelResampler::push(std::span<const float> input, std::vector<float>& out) {
    consumed_ += input.size();
    run(input, out);
}

void ChannelResampler::finish(std::vector<float>& out) {
    if (state_ && consumed_ > 0) {
        // Push the delayed tail out with as many zeros as the filter holds back.
        const std::vector<float> flush(speex_resampler_get_input_latency(state_.get()), 0.0F);
        run(flush, out);
    }
    const std::size_t missing = owed() - emitted_;
    out.insert(out.end(), missing, 0.0F);
    emitted_ += missing;
    state_.reset();
}

}  // namespace razuvod::engine
