/*
 * Rejects two combinations of grammar settings with an invalid-parameter error; absent parameters
 * pass, and the first rule broken is the one reported.
 */
#include "llm/provider/llama_cpp/grammar_parameters.hpp"

#include "error/engine_error.hpp"

namespace razuvod::engine::llm {

Result<void> check_grammar_parameters(const std::optional<LLMParameters>& parameters) {
    if (!parameters) {
        return {};
    }
    if (parameters->grammar_lazy &&
        (!parameters->grammar_gbnf || parameters->grammar_trigger_patterns.empty())) {
        return fail(EngineError::invalid_parameter(
            "grammar_lazy requires grammar_gbnf and at least one trigger pattern"));
    }
    // An unset max_think_tokens counts as 0, and an explicit 0 is accepted beside a grammar as
    // well.
    if (parameters->grammar_gbnf && parameters->max_think_tokens.value_or(0) != 0) {
        return fail(EngineError::invalid_parameter(
            "grammar_gbnf and max_think_tokens cannot be used together"));
    }
    return {};
}

}  // namespace razuvod::engine::llm
