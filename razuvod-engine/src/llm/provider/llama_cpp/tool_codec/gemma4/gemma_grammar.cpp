/*
 * Builds the GBNF text that holds the model to well-formed calls of the selected tools. The shared
 * head comes first, then the call rule, one numbered rule per tool, and the fixed value rules they
 * all refer to.
 */
#include "llm/provider/llama_cpp/tool_codec/gemma4/gemma_grammar.hpp"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "llm/provider/llama_cpp/tool_codec/native_grammar.hpp"

namespace razuvod::engine::llm::gemma4 {
namespace {

// Keys are unquoted and end at the first colon, as in `{a:1,b:2}`. In a string, "<" is matched
// together with what follows it, so `a<b` is possible while `<|"` is left for the closing
// delimiter. The `space` rule is not defined here and must come from GRAMMAR_HEAD.
constexpr std::string_view VALUE_RULES =
    R"(gemma-value ::= gemma-string | gemma-object | gemma-array | gemma-number | gemma-boolean | "null"
gemma-string ::= "<|\"|>" gemma-string-char* "<|\"|>"
gemma-string-char ::= [^<] | "<" [^|] | "<|" [^\"]
gemma-object ::= "{" space (gemma-member ("," space gemma-member)*)? "}"
gemma-member ::= [^:},]+ ":" space gemma-value
gemma-array ::= "[" space (gemma-value ("," space gemma-value)*)? "]"
gemma-integer ::= "-"? ("0" | [1-9] [0-9]*)
gemma-number ::= gemma-integer ("." [0-9]+)? ([eE] [+-]? [0-9]+)?
gemma-boolean ::= "true" | "false")";

}  // namespace

ToolGrammar gemma_grammar(const ToolConfig& config) {
    std::vector<std::string> alternatives;
    std::string tool_rules;
    for (const ToolDefinition* definition : selected_tools(config)) {
        // Tool names are letters, digits, "_" and "-": they need no escaping.
        tool_rules += fmt::format("tool-{} ::= \"{}\" gemma-object\n", alternatives.size(),
                                  definition->name.str());
        // The size is read before the push, so the reference gets the same number as its rule. Two
        // tools give "tool-0 | tool-1".
        alternatives.push_back(fmt::format("tool-{}", alternatives.size()));
    }
    const std::string alts = fmt::format("{}", fmt::join(alternatives, " | "));
    std::string gbnf(GRAMMAR_HEAD);
    gbnf += fmt::format(
        R"(tool-call ::= "<|tool_call>call:" ({}) "<tool_call|>" (space "<|tool_call>call:" ({}) "<tool_call|>")* space)",
        alts, alts);
    gbnf += '\n';
    gbnf += tool_rules;
    gbnf += VALUE_RULES;
    // The trigger is a regular expression, hence the escaped bar.
    return ToolGrammar{std::move(gbnf), {R"(<\|tool_call>)"}, binds_lazily(config.choice())};
}

}  // namespace razuvod::engine::llm::gemma4
