/*
 * Runs one noise gate as a map stage: for each chunk the flag is read first, then the gate works
 * under its mutex. The stage holds its own shared pointer, so it keeps the gate alive without the
 * processor, and a reset or floor reading waits until the current chunk is done.
 */
#include "audio/preprocess/adaptive_noise_gate/processor.hpp"

namespace razuvod::engine {

AdaptiveNoiseGateProcessor AdaptiveNoiseGateProcessor::new_with_enabled(
    const AdaptiveNoiseGateConfig& config, SharedFlag enabled) {
    return AdaptiveNoiseGateProcessor(std::make_shared<SharedGate>(config), std::move(enabled),
                                      config);
}

AudioChain<AudioWithGlobalTime> AdaptiveNoiseGateProcessor::chain(
    AudioChain<AudioWithGlobalTime> chain) const {
    return std::move(chain).map([gate = gate_, enabled = enabled_](AudioWithGlobalTime chunk)
                                    -> Result<std::optional<AudioWithGlobalTime>> {
        if (flag_on(enabled)) {
            std::lock_guard lock(gate->mutex);
            RZ_TRY(gate->gate.process_sample_in_place(chunk.sample));
        }
        return chunk;
    });
}

void AdaptiveNoiseGateProcessor::reset() {
    std::lock_guard lock(gate_->mutex);
    // Replaces the gate inside the shared object, not the pointer, so stages already built see the
    // fresh state.
    gate_->gate = AdaptiveNoiseGate(config_);
}

float AdaptiveNoiseGateProcessor::noise_floor_db() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->gate.noise_floor_db();
}

}  // namespace razuvod::engine
