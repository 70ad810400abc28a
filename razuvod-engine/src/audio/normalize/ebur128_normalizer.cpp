#include "audio/normalize/ebur128_normalizer.hpp"

#include <ebur128.h>

#include <cmath>

#include "audio/normalize/loudness_meter_error.hpp"
#include "error_stack/intake.hpp"

namespace razuvod::engine {
namespace {

constexpr double TARGET_LUFS = -18.0;
// Below this measured loudness a recording is taken as silence and left alone.
constexpr double SILENCE_FLOOR_LUFS = -55.0;

Result<void> check_meter(int code, const char* operation) {
    if (code != EBUR128_SUCCESS) {
        return std::unexpected(to_error_stack(LoudnessMeterError(operation, code)));
    }
    return {};
}

}  // namespace

struct AudioEBUR128Normalizer::Meter {
    ebur128_state* state = nullptr;
};

void AudioEBUR128Normalizer::MeterDeleter::operator()(Meter* meter) const {
    ebur128_destroy(&meter->state);
    delete meter;
}

Result<AudioEBUR128Normalizer> AudioEBUR128Normalizer::create(const AudioSpec& spec) {
    ebur128_state* state = ebur128_init(spec.channels, spec.sample_rate,
                                        EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
    if (state == nullptr) {
        // The library refuses 0 or more than 64 channels and rates outside 16 Hz … 2.8 MHz.
        return std::unexpected(
            to_error_stack(LoudnessMeterError("ebur128_init", EBUR128_ERROR_NOMEM)));
    }
    // The meter keeps its default window (3000 ms). Bookworm's libebur128 1.2.6 takes tens of
    // seconds to set a longer one at 48 kHz stereo and corrupts its state refusing 60000 ms,
    // and the window only matters to windowed loudness reads: the integrated loudness the
    // normaliser uses does not depend on it.
    return AudioEBUR128Normalizer(std::unique_ptr<Meter, MeterDeleter>(new Meter{state}), spec);
}

Result<void> AudioEBUR128Normalizer::add_frames(AudioSampleUnsized sample) {
    const auto& channels = sample.samples();
    const std::size_t count = spec_.channels;
    if (channels.size() < count) {
        return std::unexpected(to_error_stack(
            LoudnessMeterError("ebur128_add_frames_float", EBUR128_ERROR_INVALID_CHANNEL_INDEX)));
    }
    // The meter takes interleaved frames.
    const std::size_t frames = sample.frame_count();
    interleaved_.resize(frames * count);
    for (std::size_t c = 0; c < count; ++c) {
        const auto& channel = channels[c];
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved_[i * count + c] = channel[i];
        }
    }
    return add_caller(
        check_meter(ebur128_add_frames_float(meter_->state, interleaved_.data(), frames),
                    "ebur128_add_frames_float"));
}

Result<double> AudioEBUR128Normalizer::loudness_global() const {
    double loudness = 0.0;
    RZ_TRY(
        check_meter(ebur128_loudness_global(meter_->state, &loudness), "ebur128_loudness_global"));
    return loudness;
}

Result<std::optional<AudioWithGlobalTimeConverter>> normalize_block(
    SharedNormalizer& shared, std::optional<AudioWithGlobalTimeConverter> block) {
    if (!block) {
        return std::nullopt;
    }
    std::lock_guard lock(shared.mutex);
    RZ_TRY(shared.normalizer.add_frames(RZ_TRY(block->clone_sample())));
    const double loudness = RZ_TRY(shared.normalizer.loudness_global());
    if (loudness >= SILENCE_FLOOR_LUFS) {
        block->queue.scale(static_cast<float>(std::pow(10.0, (TARGET_LUFS - loudness) / 20.0)));
    }
    return block;
}

Result<std::optional<AudioWithGlobalTimeConverter>> pass_through_block(
    std::optional<AudioWithGlobalTimeConverter> block) {
    if (!block) {
        return std::nullopt;
    }
    return block;
}

}  // namespace razuvod::engine
