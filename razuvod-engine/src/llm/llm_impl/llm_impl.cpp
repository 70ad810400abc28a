/*
 * Refuses Auto and Unknown as translation targets with an error naming the language, so a facade
 * can reject the request before it starts a stream.
 */
#include "llm/llm_impl/llm_impl.hpp"

#include <fmt/format.h>

#include "error/engine_error.hpp"

namespace razuvod::engine::llm {

Result<void> check_translation_target(Language to, Location where) {
    if (to == Language::Auto || to == Language::Unknown) {
        return fail(EngineError::invalid_parameter(fmt::format(
                        "{} cannot be used as a translation target", language_name(to))),
                    where);
    }
    return {};
}

}  // namespace razuvod::engine::llm
