/*
 * Stops a request that already carries the beginning of the answer from entering native tool
 * calling.
 */
#include "llm/provider/llama_cpp/tool_codec/assistant_prefix.hpp"

#include "llm/tool_calling_error.hpp"

namespace razuvod::engine::llm {

Result<void> refuse_assistant_prefix(const CompletionRequest& request, Location where) {
    // An absent prefix and an empty one both pass.
    if (request.assistant_prefix && !request.assistant_prefix->empty()) {
        return fail(ToolCallingError::invalid_configuration(
                        "assistant_prefix cannot be combined with tool calling"),
                    where);
    }
    return {};
}

}  // namespace razuvod::engine::llm
