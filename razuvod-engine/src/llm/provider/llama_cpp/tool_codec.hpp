#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "llm/json_value.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"
#include "llm/tool_calling.hpp"

// The family-independent layer of native tool calling: the interface each model's tool format
// implements, the codec of a family, the preparation of a request, and the helpers the formats'
// parsers share. Everything here is pure; codecs carry no state and are shared.
namespace razuvod::engine::llm {

// Where the prompt puts tool results relative to the assistant turn that made the calls.
enum class ToolResultPlacement : std::uint8_t {
    // The assistant turn closes after the calls; the results come in a turn of their own.
    SeparateTurn = 0,
    // The assistant turn stays open and the results continue it.
    AssistantTurn = 1,
};

// The sampling grammar a codec asks for.
struct ToolGrammar {
    // GBNF whose start rule is `root`.
    std::string gbnf;
    // Regular expressions; a lazy grammar binds once the output matches one.
    std::vector<std::string> trigger_patterns;
    bool lazy = false;
};

// A model answer the format cannot read, or a value it cannot render.
class ToolCodecError final : public ErrorObject {
  public:
    ToolCodecError(std::string_view format, std::string_view reason)
        : format_(format), reason_(reason) {}

    const std::string& format() const noexcept { return format_; }
    const std::string& reason() const noexcept { return reason_; }

    // "invalid {format} tool calling response: {reason}"
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string format_;
    std::string reason_;
};

// One call as far as the model has written it: its name, the arguments whose values are
// complete (in order of appearance) and whether the call is closed.
struct ToolCallSnapshot {
    std::string name;
    std::vector<std::pair<std::string, JsonValue>> arguments;
    bool closed = false;
};

// A model family's native tool-call format.
class ToolCodec {
  public:
    virtual ~ToolCodec() = default;

    // Names the format in errors ("Qwen3.5 native").
    virtual std::string_view format_name() const = 0;
    virtual bool contains_protocol_marker(std::string_view text) const = 0;
    // What opens a tool call in the model's output.
    virtual std::string_view tool_call_open_marker() const = 0;
    virtual ToolResultPlacement result_placement() const = 0;
    // Announces the tools in the request (through append_preamble) and refuses requests the
    // format cannot serve.
    virtual Result<void> prepare_request(CompletionRequest& request,
                                         const ToolConfig& config) const = 0;
    virtual Result<std::optional<ToolGrammar>> grammar(const ToolConfig& config) const = 0;
    // Parses a finished answer into text and tool-call parts.
    virtual Result<std::vector<AssistantContent>> parse_complete(
        std::string_view text, const ToolConfig& config) const = 0;
    // The model's own markup for earlier calls.
    virtual Result<std::string> render_calls(std::span<const ToolCall* const> calls) const = 0;
    virtual Result<std::string> render_result(const ToolResult& result) const = 0;
    // The calls of the configuration's tools written so far in `region`, which starts at the
    // open marker. Formats whose calls appear only once the answer is complete keep this
    // default: none.
    virtual Result<std::vector<ToolCallSnapshot>> stream_snapshots(std::string_view region,
                                                                   const ToolConfig& config) const;
};

// Installs the one shared codec of a format; the codecs do this once at start-up. Returns the
// codec it replaces (or null).
const ToolCodec* register_tool_codec(ToolFormat format, const ToolCodec* codec);

// The codec of the family; Unsupported "this llama.cpp model has no ToolCodec" for a family
// without one.
Result<const ToolCodec*> tool_codec(LlamaCppParameter family,
                                    Location where = std::source_location::current());

// Readies `request` for tool calling: the codec's announcement and grammar. Returns the
// configuration to stream with, or none when the request has no tool configuration or its
// choice is None. On an error the request may be half changed; the caller drops it.
Result<std::optional<ToolConfig>> prepare_request(LlamaCppParameter family,
                                                  CompletionRequest& request);

// Adds `preamble` to the system prompt, after two line feeds when there is one already.
void append_preamble(CompletionRequest& request, std::string_view preamble);

// The markup of earlier calls; `has_text` tells whether their assistant message also has
// non-empty text, which the Qwen 3.5 formats separate from the calls by two line feeds.
Result<std::string> render_calls(LlamaCppParameter family, std::span<const ToolCall* const> calls,
                                 bool has_text);
Result<ToolResultPlacement> result_placement(LlamaCppParameter family);
Result<std::string> render_result(LlamaCppParameter family, const ToolResult& result);

// A call the parser found, with a fresh id ("call-" and a random version-4 UUID). Refused with
// "the response selected an unavailable tool" when the configuration does not allow the name.
Result<ToolCall> new_tool_call(const ToolCodec& codec, const ToolConfig& config,
                               std::string_view name, JsonValue arguments);

// Fails when a cut-off answer holds a protocol marker of any format.
Result<void> ensure_plain_text(LlamaCppParameter family, std::string_view text);

// An answer without tool calls: one text part, when the configuration allows an answer in text.
Result<std::vector<AssistantContent>> parse_plain_response(const ToolCodec& codec,
                                                           std::string_view text,
                                                           const ToolConfig& config);

}  // namespace razuvod::engine::llm
