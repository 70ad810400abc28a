#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "audio/channel_resampler.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine {

// One channel converted like ChannelResampler, sample for sample the same, but in segments
// converted side by side on the blocking pool while the caller goes on producing input.
//
// Why the output is the same: where the output has advanced a whole number of periods of the
// two rates (source_rate / gcd input samples, target_rate / gcd output samples), the converter's
// phase is back at 0. A fresh converter started there therefore computes what one running from
// the start computes, once its filter holds nothing but real input: each segment starts a few
// periods early (its warm-up) and drops the output of that warm-up, and reads a few periods past
// its end (its look-ahead) so its last output sample has all the input it weighs. The last
// segment is finished like ChannelResampler.
class SegmentedResampler {
  public:
    // Input samples per segment, rounded up to a whole number of periods.
    static constexpr std::size_t kDefaultSegment = std::size_t{1} << 18;
    // Segments converting at a time; the next waits for the oldest.
    static constexpr std::size_t kMaxInFlight = 4;

    // Both rates must be above 0. Rates whose period is longer than a segment are converted by
    // one ChannelResampler as the input comes.
    SegmentedResampler(std::uint32_t source_rate, std::uint32_t target_rate,
                       std::size_t segment = kDefaultSegment);

    // Takes `input` and appends to `out` the output of every segment converted so far, in order.
    // Fails with the join error of a conversion task that failed.
    Result<void> push(std::span<const float> input, std::vector<float>& out);
    // Converts the rest and appends it; nothing may be pushed afterwards.
    Result<void> finish(std::vector<float>& out);

  private:
    // The input of one conversion: it starts `warm_up_periods` before the segment, at a zero
    // phase; the output of `periods` periods after the warm-up is kept, or all of it after the
    // warm-up for the last segment, which is finished.
    struct Segment {
        std::vector<float> input;
        std::size_t warm_up_periods = 0;
        std::size_t periods = 0;
        bool last = false;
    };
    struct Rates {
        std::uint32_t source = 0;
        std::uint32_t target = 0;
        std::size_t out_period = 0;
    };
    static Result<std::vector<float>> convert(const Rates& rates, const Segment& segment);
    Result<void> collect_oldest(std::vector<float>& out);

    Rates rates_;
    std::size_t in_period_ = 0;
    std::size_t segment_periods_ = 0;  // 0: no segments, `sequential_` converts everything
    std::size_t margin_periods_ = 0;   // warm-up and look-ahead, each
    std::optional<ChannelResampler> sequential_;
    std::vector<float> pending_;       // input from the start of the next segment's warm-up
    std::size_t pending_warm_up_ = 0;  // periods of warm-up at the front of pending_
    std::deque<rt::JoinHandle<Result<std::vector<float>>>> running_;
};

}  // namespace razuvod::engine
