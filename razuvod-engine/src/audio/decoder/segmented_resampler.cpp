/*
 * Converts the rate of one channel in overlapping segments that run as independent blocking tasks.
 * push gathers input in pending_, starts a task for each stretch that is long enough and keeps the
 * handles in running_ in input order. collect_oldest joins from the front, so output is appended
 * in that order however the tasks finish. finish must come last: it drains the queue, then
 * converts the remaining input on the calling thread.
 */
#include "audio/decoder/segmented_resampler.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "audio/decoder/out_of_memory.hpp"
#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine {
namespace {

// Rounds up, so a partial period counts as a whole one: 1000 samples with a period of 441 give 3.
// The period must not be 0.
std::size_t periods_in(std::size_t samples, std::size_t period) {
    return (samples + period - 1) / period;
}

}  // namespace

SegmentedResampler::SegmentedResampler(std::uint32_t source_rate, std::uint32_t target_rate,
                                       std::size_t segment) {
    const std::uint32_t gcd = std::gcd(source_rate, target_rate);
    // 44100 to 16000 Hz has a gcd of 100: 441 input samples make 160 output samples, after which
    // the phase is back at 0.
    rates_ = Rates{.source = source_rate,
                   .target = target_rate,
                   .out_period = gcd == 0 ? 0 : target_rate / gcd};
    in_period_ = gcd == 0 ? 0 : source_rate / gcd;
    const std::size_t latency = ChannelResampler(source_rate, target_rate).input_latency();
    if (gcd == 0 || latency == 0 || in_period_ > segment) {
        sequential_.emplace(source_rate, target_rate);
        return;
    }
    // The filter weighs `latency` samples on either side; one more period on each side leaves
    // room for where the converter's buffering emits its last output.
    margin_periods_ = periods_in(latency, in_period_) + 1;
    // At least the margin, since push subtracts the margin from the segment while the first
    // warm-up is still 0; a shorter segment would wrap the unsigned count.
    segment_periods_ = std::max(periods_in(segment, in_period_), margin_periods_);
}

Result<void> SegmentedResampler::push(std::span<const float> input, std::vector<float>& out) {
    if (sequential_) {
        sequential_->push(input, out);
        return {};
    }
    pending_.insert(pending_.end(), input.begin(), input.end());
    for (;;) {
        const std::size_t length =
            (pending_warm_up_ + segment_periods_ + margin_periods_) * in_period_;
        if (pending_.size() < length)
            return {};
        Segment segment{
            .input = std::vector<float>(pending_.begin(),
                                        pending_.begin() + static_cast<std::ptrdiff_t>(length)),
            .warm_up_periods = pending_warm_up_,
            .periods = segment_periods_,
            .last = false};
        // The task owns its input and a copy of the rates, so later changes to pending_ cannot
        // reach it.
        running_.push_back(rt::spawn_blocking(
            [rates = rates_, segment = std::move(segment)] { return convert(rates, segment); }));
        // The next segment starts where this one ends, its warm-up that much earlier.
        const std::size_t used =
            (pending_warm_up_ + segment_periods_ - margin_periods_) * in_period_;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        pending_warm_up_ = margin_periods_;
        // Waits only once a fifth handle is queued, so up to four remain when push returns.
        if (running_.size() > kMaxInFlight)
            RZ_TRY(collect_oldest(out));
    }
}

Result<void> SegmentedResampler::finish(std::vector<float>& out) {
    if (sequential_) {
        sequential_->finish(out);
        return {};
    }
    while (!running_.empty())
        RZ_TRY(collect_oldest(out));
    const Segment last{.input = std::move(pending_),
                       .warm_up_periods = pending_warm_up_,
                       .periods = 0,
                       .last = true};
    pending_ = {};
    std::vector<float> tail = RZ_TRY(convert(rates_, last));
    out.insert(out.end(), tail.begin(), tail.end());
    return {};
}

Result<std::vector<float>> SegmentedResampler::convert(const Rates& rates, const Segment& segment) {
    return without_bad_alloc([&]() -> Result<std::vector<float>> {
        ChannelResampler resampler(rates.source, rates.target);
        std::vector<float> out;
        resampler.push(segment.input, out);
        if (segment.last)
            resampler.finish(out);
        // The min keeps the erase below in range if the output is shorter than the warm-up.
        const std::size_t skip = std::min(segment.warm_up_periods * rates.out_period, out.size());
        std::size_t end = out.size();
        if (!segment.last) {
            end = skip + segment.periods * rates.out_period;
            if (out.size() < end)
                return fail(EngineError::audio_decoding("Resampling fell short of its segment"));
        }
        // The tail is cut first, while `end` still counts from the front with the warm-up
        // included.
        out.resize(end);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
        return out;
    });
}

// The handle leaves the queue before either result is looked at: `joined` fails when the task did,
// the result inside it when the conversion did.
Result<void> SegmentedResampler::collect_oldest(std::vector<float>& out) {
    auto joined = running_.front().join();
    running_.pop_front();
    if (!joined)
        return std::unexpected(to_error_stack(std::move(joined).error()));
    std::vector<float> samples = RZ_TRY(std::move(*joined));
    out.insert(out.end(), samples.begin(), samples.end());
    return {};
}

}  // namespace razuvod::engine
