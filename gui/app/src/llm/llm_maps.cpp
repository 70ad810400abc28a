/*
 * Hands the managed state shared ownership of two newly made, empty maps.
 */
#include "llm/llm_maps.hpp"

#include <memory>

namespace razuvod::app::llm {

void manage_llm_maps(ManagedState& state) {
    state.manage(std::make_shared<LlmEventSenders>());
    state.manage(std::make_shared<LlmTaskAssigner>());
}

}  // namespace razuvod::app::llm
