#pragma once

#include <string>
#include <vector>

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/provider/llama_cpp/tool_codec/native_tool_codecs.hpp"

namespace razuvod::engine::llm::testing {

// The reason of a ToolCodecError at the root, the whole message of any other error, "ok" on
// success.
template <class T>
std::string reason(const Result<T>& result) {
    if (result) {
        return "ok";
    }
    if (const auto* codec_error = downcast<ToolCodecError>(result.error().error())) {
        return codec_error->reason();
    }
    return result.error().error().to_string();
}

inline ToolDefinition tool(std::string name, std::string description, json::Tree schema) {
    return {ToolName::create(std::move(name)).value(), std::move(description),
            JsonValue(std::move(schema))};
}

inline ToolChoice specific(std::string name) {
    return ToolChoice{ToolChoice::Specific{ToolName::create(std::move(name)).value()}};
}

inline ToolConfig config(std::vector<ToolDefinition> definitions,
                         ToolChoice choice = ToolChoice{ToolChoice::Auto{}}) {
    return ToolConfig::create(std::move(definitions), std::move(choice)).value();
}

// One line per part: "text:…" or "call:{name}:{arguments}".
inline std::vector<std::string> describe(const std::vector<AssistantContent>& parts) {
    std::vector<std::string> lines;
    for (const AssistantContent& part : parts) {
        if (const auto* text = std::get_if<AssistantContent::Text>(&part.value)) {
            lines.push_back("text:" + text->text);
        } else if (const auto* call = std::get_if<AssistantContent::ToolCall>(&part.value)) {
            lines.push_back("call:" + call->call.name().str() + ":" +
                            call->call.arguments().compact_text());
        }
    }
    return lines;
}

// The real codec of the family (installed again, in case a test put stand-ins in its place).
inline const ToolCodec& native_codec(LlamaCppParameter family) {
    register_native_tool_codecs();
    return *tool_codec(family).value();
}

}  // namespace razuvod::engine::llm::testing
