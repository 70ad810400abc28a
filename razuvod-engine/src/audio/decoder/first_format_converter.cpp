/*
 * Brings blocks of varying format to the channel count and rate given at construction. append
 * compares each block with the current part; on a change it drains the old resamplers and sets up
 * new ones if needed, then converts channels, then the rate. Blocks must come in playing order,
 * with finish called after the last one.
 */
#include "audio/decoder/first_format_converter.hpp"

#include "audio/decoder/channel_converter.hpp"
#include "audio/decoder/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

using Channels = AudioSampleUnsized::Channels;

// Moves or appends every channel of `block` to the end of the matching channel of `out`.
std::size_t append_channels(Channels&& block, Channels& out) {
    // Counted before the loop, because a moved-from channel no longer has its samples.
    std::size_t frames = block.empty() ? 0 : block.front().size();
    for (std::size_t c = 0; c < out.size() && c < block.size(); ++c) {
        if (out[c].empty())
            out[c] = std::move(block[c]);
        else
            out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    }
    return frames;
}

}  // namespace

FirstFormatConverter::FirstFormatConverter(std::uint32_t channels, std::uint32_t sample_rate)
    : channels_(channels),
      sample_rate_(sample_rate),
      part_channels_(channels),
      part_rate_(sample_rate) {}

std::size_t FirstFormatConverter::append(Channels&& block, std::uint32_t sample_rate,
                                         Channels& out) {
    const auto block_channels = static_cast<std::uint32_t>(block.size());
    if (sample_rate == 0)
        sample_rate = part_rate_;  // a block that does not state its rate keeps the part's
    std::size_t appended = 0;
    if (block_channels != part_channels_ || sample_rate != part_rate_) {
        // The old part's tail has to reach the output before any sample of the new part. This also
        // empties resamplers_, so a return to the first rate bypasses resampling.
        appended += finish(out);
        RZ_DEBUG(DECODER_LOG_TARGET,
                 "Audio changes to {} channels at {} Hz; converted to {} channels at {} Hz",
                 block_channels, sample_rate, channels_, sample_rate_);
        part_channels_ = block_channels;
        part_rate_ = sample_rate;
        if (sample_rate != sample_rate_) {
            for (std::uint32_t c = 0; c < channels_; ++c)
                resamplers_.emplace_back(sample_rate, sample_rate_);
        }
    }
    // Channels are matched first, so channels_ resamplers are enough: with a stereo 44100 Hz
    // start, a mono 48000 Hz block becomes two channels, each resampled to 44100 Hz.
    if (block_channels != channels_)
        block = ChannelConverter::convert_channels(block, block_channels, channels_);
    if (resamplers_.empty())
        return appended + append_channels(std::move(block), out);

    Channels resampled(channels_);
    for (std::uint32_t c = 0; c < channels_; ++c)
        resamplers_[c].push(block[c], resampled[c]);
    return appended + append_channels(std::move(resampled), out);
}

std::size_t FirstFormatConverter::finish(Channels& out) {
    if (resamplers_.empty())
        return 0;
    Channels tail(channels_);
    for (std::uint32_t c = 0; c < channels_; ++c)
        resamplers_[c].finish(tail[c]);
    // A second finish without a new part therefore appends nothing and returns 0.
    resamplers_.clear();
    return append_channels(std::move(tail), out);
}

}  // namespace razuvod::engine
