/*
 * Reads the calls out of an answer that is still being written. Each run starts afresh from the
 * given text and keeps no state; it finds a call header, resolves the tool, then collects the
 * finished parameters of its body. Unlike the parser of finished answers it reports no errors: it
 * stops and returns what it has. Because text is added at the end, calls and arguments already
 * reported keep their positions in later runs.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_snapshots.hpp"

#include "json/tree.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_markup.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_value.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::qwen35 {
namespace {

// The complete parameters of one call's body, in order of appearance.
void read_arguments(std::string_view body, const ToolDefinition& definition,
                    ToolCallSnapshot& snapshot) {
    while (true) {
        const std::size_t open = body.find(PARAMETER_OPEN);
        if (open == std::string_view::npos) {
            return;
        }
        body.remove_prefix(open + PARAMETER_OPEN.size());
        const std::size_t tag_end = body.find('>');
        if (tag_end == std::string_view::npos) {
            return;
        }
        const std::string_view name = parameter_name(body.substr(0, tag_end));
        const json::Tree* property = name.empty() ? nullptr : property_schema(definition, name);
        // An empty or unknown name ends the reading of this body; the arguments gathered before it
        // stay in the snapshot.
        if (property == nullptr) {
            return;
        }
        const auto value = delimit_value(body.substr(tag_end + 1));
        if (!value) {
            return;
        }
        // A value that fails to decode is skipped and the scan goes on, so positions in
        // `arguments` count decoded values, not parameters written.
        if (auto decoded = decode_parameter_value(value->text, *property)) {
            snapshot.arguments.emplace_back(std::string(name), JsonValue(std::move(*decoded)));
        }
        body.remove_prefix(tag_end + 1 + value->end);
    }
}

}  // namespace

std::vector<ToolCallSnapshot> stream_snapshots(std::string_view text, const ToolConfig& config) {
    std::vector<ToolCallSnapshot> snapshots;
    while (true) {
        const std::size_t call = text.find(CALL_OPEN);
        if (call == std::string_view::npos) {
            break;
        }
        const std::size_t function = text.find(FUNCTION_OPEN, call + CALL_OPEN.size());
        if (function == std::string_view::npos) {
            break;
        }
        const std::size_t name_start = function + FUNCTION_OPEN.size();
        const std::size_t header_end = text.find('>', name_start);
        // Without the ">" the name may still be growing: "get" could become "get_weather", so it
        // is not looked up yet.
        if (header_end == std::string_view::npos) {
            break;
        }
        const std::string_view name =
            utf8::trim_white_space(text.substr(name_start, header_end - name_start));
        const ToolDefinition* definition = find_definition(config, name);
        if (definition == nullptr) {
            break;
        }
        text.remove_prefix(header_end + 1);
        const std::size_t close = text.find(FUNCTION_CLOSE);
        // The reference holds until the next emplace_back, which comes in a later pass.
        ToolCallSnapshot& snapshot = snapshots.emplace_back();
        snapshot.name = std::string(name);
        snapshot.closed = close != std::string_view::npos;
        // For an open call `close` is npos, and substr then yields the whole remaining text as the
        // body.
        read_arguments(text.substr(0, close), *definition, snapshot);
        if (!snapshot.closed) {
            break;
        }
        // "</tool_call>" is left in the text; the next search for the opening marker passes over
        // it.
        text.remove_prefix(close + FUNCTION_CLOSE.size());
    }
    return snapshots;
}

}  // namespace razuvod::engine::llm::qwen35
