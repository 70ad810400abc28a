#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct SpeexResamplerState_;

namespace razuvod::engine {

// One channel converted from `source_rate` to `target_rate` by the Speex resampler at its
// default quality, fed in pieces of any size. The output starts with the first input sample
// (not with the filter's delay) and, once finished, holds exactly
// ceil(target_rate × n / source_rate) samples for n samples pushed; positions the converter does
// not reach are 0. How the input is split does not change the output.
class ChannelResampler {
  public:
    // Both rates must be above 0.
    ChannelResampler(std::uint32_t source_rate, std::uint32_t target_rate);
    ChannelResampler(ChannelResampler&&) noexcept;
    ChannelResampler& operator=(ChannelResampler&&) noexcept;
    ~ChannelResampler();

    // Converts `input` and appends what the filter has ready to `out`.
    void push(std::span<const float> input, std::vector<float>& out);
    // Appends the samples the filter still holds back; nothing may be pushed afterwards.
    void finish(std::vector<float>& out);

    // Input samples on either side of an output sample that the filter weighs in; 0 when the
    // converter could not be made.
    std::size_t input_latency() const;

  private:
    struct StateDeleter {
        void operator()(SpeexResamplerState_* state) const noexcept;
    };

    // Output samples owed for `consumed_` input samples.
    std::size_t owed() const;
    void run(std::span<const float> input, std::vector<float>& out);

    std::unique_ptr<SpeexResamplerState_, StateDeleter> state_;
    std::uint32_t source_rate_;
    std::uint32_t target_rate_;
    std::size_t consumed_ = 0;
    std::size_t emitted_ = 0;
};

}  // namespace razuvod::engine
