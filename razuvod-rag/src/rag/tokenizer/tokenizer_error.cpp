/*
 * Forwards both forms to the wrapped error, adding the type's name around the debug form.
 */
#include "rag/tokenizer/tokenizer_error.hpp"

namespace razuvod::rag {

void TokenizerError::write_text(std::string& out) const {
    error_->write_text(out);
}

void TokenizerError::write_debug(std::string& out) const {
    out += "TokenizerError(";
    error_->write_debug(out);
    out += ')';
}

}  // namespace razuvod::rag
