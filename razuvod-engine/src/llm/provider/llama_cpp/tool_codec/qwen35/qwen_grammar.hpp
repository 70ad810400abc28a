#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::qwen35 {

// The text as a double-quoted GBNF literal: backslash, quote, line feed, carriage return and tab
// escaped; other control characters (U+0000–U+001F, U+007F–U+009F) as \xHH.
std::string gbnf_literal(std::string_view text);

// Call blocks of the selected tools (the chosen one, or all): required parameters first in key
// order, the optional ones after them in any order; string values free text up to the closing
// marker, other types JSON. Refused when a parameter name could not be read back, or when a
// parameter's enum is empty.
Result<ToolGrammar> qwen_grammar(const ToolConfig& config);

}  // namespace razuvod::engine::llm::qwen35
