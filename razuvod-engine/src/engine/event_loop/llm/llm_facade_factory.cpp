/*
 * Binds client options into a factory that starts each model through new_process and hands back
 * its result.
 */
#include "engine/event_loop/llm/llm_facade_factory.hpp"

#include <utility>

#include "llm/llm_impl/llm_impl_process.hpp"

namespace razuvod::engine {

LLMFacadeFactory process_facade_factory(llm::process::LLMClientOptions options) {
    return [options = std::move(options)](llm::LlamaCppConfig config,
                                          rt::WatchSender<llm::LLMState> state,
                                          std::string template_model_name) {
        // The captured options are passed without a move, so the factory can be called again for a
        // later start.
        return llm::new_process(std::move(config), std::move(template_model_name), std::move(state),
                                options);
    };
}

}  // namespace razuvod::engine
