/*
 * Gives every LLM configuration the same display name, whatever its contents.
 */
#include "engine/event_loop/llm/llm_config.hpp"

namespace razuvod::engine {

std::string_view display_name(const LLMConfig& /*config*/) {
    return "LocalLLM";
}

}  // namespace razuvod::engine
