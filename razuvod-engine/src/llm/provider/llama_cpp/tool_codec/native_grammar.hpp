#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "llm/tool_calling.hpp"

// What the grammars of the native formats share.
namespace razuvod::engine::llm {

// The start rule and the white space between calls, each on its own line.
inline constexpr std::string_view GRAMMAR_HEAD = "root ::= tool-call\nspace ::= [ \\t\\n\\r]*\n";

// The tools a grammar offers, in order: the chosen one for a Specific choice, otherwise all.
inline std::vector<const ToolDefinition*> selected_tools(const ToolConfig& config) {
    const ToolName* chosen = config.choice().specific_name();
    std::vector<const ToolDefinition*> selected;
    for (const ToolDefinition& definition : config.definitions()) {
        if (chosen == nullptr || definition.name == *chosen) {
            selected.push_back(&definition);
        }
    }
    return selected;
}

// Only the choice Auto lets the model answer in text, so only then does the grammar wait for the
// call marker; otherwise it binds from the first generated token.
inline bool binds_lazily(const ToolChoice& choice) {
    return std::holds_alternative<ToolChoice::Auto>(choice.value);
}

}  // namespace razuvod::engine::llm
