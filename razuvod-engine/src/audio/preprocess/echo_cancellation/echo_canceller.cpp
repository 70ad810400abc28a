/*
 * Runs the factory, then the optional delay; a refused delay destroys the finished canceller and
 * returns only the error.
 */
#include "audio/preprocess/echo_cancellation/echo_canceller.hpp"

namespace razuvod::engine {

Result<std::unique_ptr<EchoCanceller>> build_aec3_pipeline(
    const EchoCancellerFormats& formats, std::optional<std::int32_t> fixed_delay_ms,
    const EchoCancellerFactory& factory) {
    auto canceller = RZ_TRY(with_context(factory(formats), [] { return "AEC3 build failed"; }));
    // Tests presence, not value, so 0 is applied too.
    if (fixed_delay_ms) {
        RZ_TRY(with_context(canceller->set_delay_ms(*fixed_delay_ms),
                            [] { return "AEC3 delay configuration failed"; }));
    }
    return canceller;
}

}  // namespace razuvod::engine
