#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/data.hpp"
#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// The EBU R128 loudness of everything recorded so far on one input (one capture): the meter
// accumulates for the normaliser's whole life.
class AudioEBUR128Normalizer {
  public:
    // A meter for spec.channels channels at spec.sample_rate with momentary, short-term and
    // integrated measurement. Meter failures come back as LoudnessMeterError stacks.
    static Result<AudioEBUR128Normalizer> create(const AudioSpec& spec);

    // Feeds the first spec.channels channels of `sample` to the meter.
    Result<void> add_frames(AudioSampleUnsized sample);

    // The integrated loudness of everything fed so far, in LUFS (−∞ while nothing has passed
    // the meter's gates).
    Result<double> loudness_global() const;

    const AudioSpec& spec() const noexcept { return spec_; }

  private:
    struct Meter;  // the library's state
    struct MeterDeleter {
        void operator()(Meter* meter) const;
    };

    AudioEBUR128Normalizer(std::unique_ptr<Meter, MeterDeleter> meter, AudioSpec spec)
        : meter_(std::move(meter)), spec_(spec) {}

    std::unique_ptr<Meter, MeterDeleter> meter_;
    AudioSpec spec_;
    std::vector<float> interleaved_;  // reused for every block
};

// The normaliser as the recording line's normalising stage shares it with its owner.
struct SharedNormalizer {
    explicit SharedNormalizer(AudioEBUR128Normalizer normalizer)
        : normalizer(std::move(normalizer)) {}

    std::mutex mutex;
    AudioEBUR128Normalizer normalizer;
};

// The recording line's two map functions after buffer_duration. Both drop the time-out marker
// (the absent value).
//
// normalize_block measures the block (a copy of its audio) together with everything before it
// and, when that loudness L is at least −55 LUFS, scales the block in place by
// 10^((−18 − L) / 20); quieter recordings, silence included, are left as they are.
Result<std::optional<AudioWithGlobalTimeConverter>> normalize_block(
    SharedNormalizer& shared, std::optional<AudioWithGlobalTimeConverter> block);
// pass_through_block yields every block unchanged.
Result<std::optional<AudioWithGlobalTimeConverter>> pass_through_block(
    std::optional<AudioWithGlobalTimeConverter> block);

}  // namespace razuvod::engine
