// The echo canceller on webrtc-audio-processing 0.3.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/preprocess/echo_cancellation/echo_canceller.hpp"
#include "audio/preprocess/echo_cancellation/echo_canceller_error.hpp"
#include "error_stack/intake.hpp"

namespace razuvod::engine {
namespace {

using webrtc::AudioProcessing;

// The value the canceller reports for a metric it has not computed yet.
constexpr int NOT_COMPUTED = -100;
// The range the canceller accepts for a stream delay.
constexpr std::int32_t MAX_DELAY_MS = 500;

Result<void> check_processing(int code, const char* operation) {
    if (code != AudioProcessing::kNoError) {
        return std::unexpected(to_error_stack(EchoCancellerError(operation, code)));
    }
    return {};
}

// The high-pass filter ahead of the canceller: a second-order Butterworth high-pass at 80 Hz
// per capture channel. The library's own high-pass filter is left off: combined with the extended
// filter it turns the output into NaN once far-end frames have run ahead of near-end ones, which
// the worker does by design while the far end is quiet.
class CaptureHighPass {
  public:
    CaptureHighPass(std::uint32_t sample_rate, std::uint32_t channels) : state_(channels) {
        constexpr double CUTOFF_HZ = 80.0;
        const double w0 = 2.0 * std::numbers::pi * CUTOFF_HZ / static_cast<double>(sample_rate);
        const double alpha = std::sin(w0) / std::numbers::sqrt2;  // Q = 1/√2
        const double a0 = 1.0 + alpha;
        b0_ = (1.0 + std::cos(w0)) / 2.0 / a0;
        b1_ = -(1.0 + std::cos(w0)) / a0;
        b2_ = b0_;
        a1_ = -2.0 * std::cos(w0) / a0;
        a2_ = (1.0 - alpha) / a0;
    }

    void apply(std::vector<float>& channel, std::size_t index) {
        State& s = state_[index];
        for (float& sample : channel) {
            const double x = sample;
            const double y = b0_ * x + b1_ * s.x1 + b2_ * s.x2 - a1_ * s.y1 - a2_ * s.y2;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = y;
            sample = static_cast<float>(y);
        }
    }

  private:
    struct State {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    std::vector<State> state_;
    double b0_ = 0.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
};

// Planar buffers for one 10 ms frame and the channel pointers the library takes.
class PlanarFrame {
  public:
    explicit PlanarFrame(const EchoStreamFormat& format)
        : channels_(format.channels, std::vector<float>(format.frame_length())) {
        for (auto& channel : channels_) {
            pointers_.push_back(channel.data());
        }
    }

    void deinterleave(std::span<const float> frame) {
        const std::size_t count = channels_.size();
        for (std::size_t c = 0; c < count; ++c) {
            for (std::size_t i = 0; i < channels_[c].size(); ++i) {
                channels_[c][i] = frame[i * count + c];
            }
        }
    }

    void interleave(std::span<float> out) const {
        const std::size_t count = channels_.size();
        for (std::size_t c = 0; c < count; ++c) {
            for (std::size_t i = 0; i < channels_[c].size(); ++i) {
                out[i * count + c] = channels_[c][i];
            }
        }
    }

    void high_pass(CaptureHighPass& filter) {
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            filter.apply(channels_[c], c);
        }
    }

    bool finite() const {
        for (const auto& channel : channels_) {
            for (const float x : channel) {
                if (!std::isfinite(x)) {
                    return false;
                }
            }
        }
        return true;
    }

    const float* const* input() const { return pointers_.data(); }
    float* const* output() { return pointers_.data(); }

  private:
    std::vector<std::vector<float>> channels_;
    std::vector<float*> pointers_;
};

class WebRtcEchoCanceller final : public EchoCanceller {
  public:
    WebRtcEchoCanceller(std::unique_ptr<AudioProcessing> apm, const EchoCancellerFormats& formats)
        : apm_(std::move(apm)),
          formats_(formats),
          render_config_(static_cast<int>(formats.render.sample_rate),
                         static_cast<int>(formats.render.channels), false),
          capture_config_(static_cast<int>(formats.capture.sample_rate),
                          static_cast<int>(formats.capture.channels), false),
          high_pass_(formats.capture.sample_rate, formats.capture.channels),
          render_(formats.render),
          capture_in_(formats.capture),
          capture_out_(formats.capture) {}

    Result<void> set_delay_ms(std::int32_t delay_ms) override {
        if (delay_ms < 0 || delay_ms > MAX_DELAY_MS) {
            return add_caller(check_processing(AudioProcessing::kBadStreamParameterWarning,
                                               "set_stream_delay_ms"));
        }
        delay_ms_ = delay_ms;
        return {};
    }

    Result<void> handle_render_frame(std::span<const float> frame) override {
        if (frame.size() != formats_.render.frame_samples()) {
            return add_caller(
                check_processing(AudioProcessing::kBadDataLengthError, "ProcessReverseStream"));
        }
        render_.deinterleave(frame);
        return add_caller(
            check_processing(apm_->ProcessReverseStream(render_.input(), render_config_,
                                                        render_config_, render_.output()),
                             "ProcessReverseStream"));
    }

    Result<bool> process_capture_frame(std::span<const float> frame,
                                       std::span<float> out) override {
        if (frame.size() != formats_.capture.frame_samples() || out.size() != frame.size()) {
            return std::unexpected(to_error_stack(
                EchoCancellerError("ProcessStream", AudioProcessing::kBadDataLengthError)));
        }
        capture_in_.deinterleave(frame);
        capture_in_.high_pass(high_pass_);
        // The canceller needs the delay set before every frame; in delay-agnostic mode it only
        // seeds its own estimate.
        RZ_TRY(check_processing(apm_->set_stream_delay_ms(delay_ms_), "set_stream_delay_ms"));
        RZ_TRY(check_processing(apm_->ProcessStream(capture_in_.input(), capture_config_,
                                                    capture_config_, capture_out_.output()),
                                "ProcessStream"));
        if (!capture_out_.finite()) {
            return false;  // never hand on what the library could not compute
        }
        capture_out_.interleave(out);
        return true;
    }

    // No near-end protection: this canceller's level drop does not tell double talk from echo.
    // Once converged, its residual-echo suppressor takes 10 to 60 dB out of echo-only frames and
    // mutes some outright, while frames of near-end speech over echo lose 0 to 40 dB (the speech
    // itself typically 5 to 10 dB, at worst 25). Any threshold would hand back the best-cancelled
    // echo frames; 18 dB hands back nearly all of them.
    std::optional<float> near_end_max_drop_db() const override { return std::nullopt; }

    Result<std::optional<Aec3Metrics>> metrics() override {
        webrtc::EchoCancellation* aec = apm_->echo_cancellation();
        webrtc::EchoCancellation::Metrics levels{};
        RZ_TRY(check_processing(aec->GetMetrics(&levels), "GetMetrics"));
        int median = 0;
        int deviation = 0;
        float poor_fraction = 0.0f;
        RZ_TRY(check_processing(aec->GetDelayMetrics(&median, &deviation, &poor_fraction),
                                "GetDelayMetrics"));
        const int erl = levels.echo_return_loss.average;
        const int erle = levels.echo_return_loss_enhancement.average;
        if (erl == NOT_COMPUTED && erle == NOT_COMPUTED) {
            return std::optional<Aec3Metrics>();
        }
        Aec3Metrics metrics;
        metrics.erl = erl;
        metrics.erle = erle;
        metrics.delay_ms = median < 0 ? 0 : median;
        return std::optional<Aec3Metrics>(metrics);
    }

  private:
    std::unique_ptr<AudioProcessing> apm_;
    EchoCancellerFormats formats_;
    webrtc::StreamConfig render_config_;
    webrtc::StreamConfig capture_config_;
    CaptureHighPass high_pass_;
    PlanarFrame render_;
    PlanarFrame capture_in_;
    PlanarFrame capture_out_;
    std::int32_t delay_ms_ = 0;
};

}  // namespace

Result<std::unique_ptr<EchoCanceller>> create_webrtc_echo_canceller(
    const EchoCancellerFormats& formats) {
    if (formats.render.frame_samples() == 0 || formats.capture.frame_samples() == 0) {
        return std::unexpected(
            to_error_stack(EchoCancellerError("Initialize", AudioProcessing::kBadParameterError)));
    }
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(config));
    if (!apm) {
        return std::unexpected(
            to_error_stack(EchoCancellerError("Create", AudioProcessing::kCreationFailedError)));
    }
    const webrtc::StreamConfig render(static_cast<int>(formats.render.sample_rate),
                                      static_cast<int>(formats.render.channels), false);
    const webrtc::StreamConfig capture(static_cast<int>(formats.capture.sample_rate),
                                       static_cast<int>(formats.capture.channels), false);
    const webrtc::ProcessingConfig processing = {{capture, capture, render, render}};
    RZ_TRY(check_processing(apm->Initialize(processing), "Initialize"));
    RZ_TRY(check_processing(apm->high_pass_filter()->Enable(false), "HighPassFilter::Enable"));
    RZ_TRY(check_processing(apm->noise_suppression()->Enable(false), "NoiseSuppression::Enable"));
    RZ_TRY(check_processing(apm->gain_control()->Enable(false), "GainControl::Enable"));
    webrtc::EchoCancellation* aec = apm->echo_cancellation();
    RZ_TRY(check_processing(aec->Enable(true), "EchoCancellation::Enable"));
    RZ_TRY(check_processing(aec->enable_metrics(true), "EchoCancellation::enable_metrics"));
    RZ_TRY(check_processing(aec->enable_delay_logging(true),
                            "EchoCancellation::enable_delay_logging"));
    return std::unique_ptr<EchoCanceller>(
        std::make_unique<WebRtcEchoCanceller>(std::move(apm), formats));
}

}  // namespace razuvod::engine
