#pragma once

#include <memory>
#include <mutex>

#include "audio/chain/audio_chain.hpp"
#include "audio/data.hpp"
#include "audio/preprocess/adaptive_noise_gate/config.hpp"
#include "audio/preprocess/adaptive_noise_gate/gate.hpp"
#include "audio/shared_flag.hpp"

namespace razuvod::engine {

// The noise gate as a chain component. Copies share one gate: the stage gates the chunks while
// the owner (the pipeline) reads the floor and resets it.
class AdaptiveNoiseGateProcessor {
  public:
    // A processor in its initial state; it gates only while `enabled` is on (always without a
    // flag).
    static AdaptiveNoiseGateProcessor new_with_enabled(const AdaptiveNoiseGateConfig& config,
                                                       SharedFlag enabled);

    // Appends one map stage that gates each chunk in place while the flag is on and passes it
    // on; with the flag off chunks pass untouched and the gate's state stays as it is.
    AudioChain<AudioWithGlobalTime> chain(AudioChain<AudioWithGlobalTime> chain) const;

    // Back to the initial state: the next chunk starts a new learning period.
    void reset();

    // The current noise floor in dB.
    float noise_floor_db() const;

  private:
    struct SharedGate {
        explicit SharedGate(const AdaptiveNoiseGateConfig& config) : gate(config) {}
        std::mutex mutex;
        AdaptiveNoiseGate gate;
    };

    AdaptiveNoiseGateProcessor(std::shared_ptr<SharedGate> gate, SharedFlag enabled,
                               const AdaptiveNoiseGateConfig& config)
        : gate_(std::move(gate)), enabled_(std::move(enabled)), config_(config) {}

    std::shared_ptr<SharedGate> gate_;
    SharedFlag enabled_;
    AdaptiveNoiseGateConfig config_;
};

static_assert(
    AudioChainProcessor<AdaptiveNoiseGateProcessor, AudioWithGlobalTime, AudioWithGlobalTime>);

}  // namespace razuvod::engine
