/*
 * Copies chunks to the echo canceller's far end from inside a map stage; the flag is read per
 * chunk, and a failed push returns its error instead of the chunk.
 */
#include "audio/preprocess/echo_cancellation/aec3_render_feeder.hpp"

namespace razuvod::engine {

AudioChain<AudioWithGlobalTime> Aec3RenderFeeder::chain(
    AudioChain<AudioWithGlobalTime> chain) const {
    return std::move(chain).map(
        [canceller = canceller_, enabled = enabled_](
            AudioWithGlobalTime chunk) -> Result<std::optional<AudioWithGlobalTime>> {
            if (flag_on(enabled)) {
                RZ_TRY(canceller.push_render_audio(chunk.sample, chunk.global_end));
            }
            return chunk;
        });
}

}  // namespace razuvod::engine
