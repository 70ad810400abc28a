/*
 * Appends the message or the variant name of a sampling failure to the caller's string. Both
 * methods test only for NoTokenSelected, so a further kind would print as the grammar one.
 */
#include "llm/provider/llama_cpp/llama_sampling_error.hpp"

namespace razuvod::engine::llm {

void LlamaSamplingError::write_text(std::string& out) const {
    out += kind_ == Kind::NoTokenSelected ? "sampling chain did not select a token"
                                          : "grammar-constrained sampling did not select a token";
}

void LlamaSamplingError::write_debug(std::string& out) const {
    out += kind_ == Kind::NoTokenSelected ? "NoTokenSelected" : "NoGrammarConstrainedTokenSelected";
}

}  // namespace razuvod::engine::llm
