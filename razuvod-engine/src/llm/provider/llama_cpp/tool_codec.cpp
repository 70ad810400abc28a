/*
 * Routes tool-calling work from a model family to the codec of its format through a process-wide
 * table of atomic pointers. Before generation, prepare_request lets the codec announce the tools
 * and moves its grammar into the sampling parameters. After it, a codec's parser builds its parts
 * with new_tool_call or parse_plain_response. A codec has to be registered before its family is
 * used, because an empty slot counts as unsupported.
 */
#include "llm/provider/llama_cpp/tool_codec.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "llm/tool_calling_error.hpp"
#include "util/id/random_uuid.hpp"

namespace razuvod::engine::llm {
namespace {

// The enum value of a ToolFormat is used directly as an unchecked index, so this must stay above
// the largest one, None included.
constexpr std::size_t TOOL_FORMAT_COUNT = 3;

// A function-local static is built on first use, so a codec that registers during static
// initialisation finds the table ready. Slots start null.
std::array<std::atomic<const ToolCodec*>, TOOL_FORMAT_COUNT>& codecs() {
    static std::array<std::atomic<const ToolCodec*>, TOOL_FORMAT_COUNT> table{};
    return table;
}

// Whether the text holds a protocol marker of any format, whatever the family.
bool contains_any_protocol_marker(std::string_view text) {
    return std::any_of(codecs().begin(), codecs().end(), [text](const auto& slot) {
        // The acquire load pairs with the exchange in register_tool_codec, so a codec seen here is
        // fully constructed. Empty slots are skipped.
        const ToolCodec* codec = slot.load(std::memory_order_acquire);
        return codec != nullptr && codec->contains_protocol_marker(text);
    });
}

// A specific choice narrows the set to one: with tools `a` and `b` defined and `a` chosen, `b` is
// refused although it has a definition.
bool allows_tool(const ToolConfig& config, std::string_view name) {
    if (config.choice().is_none()) {
        return false;
    }
    // A Specific choice always names one of the definitions.
    if (const ToolName* chosen = config.choice().specific_name()) {
        return chosen->str() == name;
    }
    return std::any_of(config.definitions().begin(), config.definitions().end(),
                       [name](const ToolDefinition& d) { return d.name.str() == name; });
}

// "call-" followed by a random version-4 UUID in lower-case hyphenated form.
std::string new_call_id_text() {
    return "call-" + random_uuid_text();
}

}  // namespace

void ToolCodecError::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "invalid {} tool calling response: {}", format_,
                   reason_);
}

void ToolCodecError::write_debug(std::string& out) const {
    out += "ToolCodecError { format: ";
    write_quoted(out, format_);
    out += ", reason: ";
    write_quoted(out, reason_);
    out += " }";
}

Result<std::vector<ToolCallSnapshot>> ToolCodec::stream_snapshots(std::string_view,
                                                                  const ToolConfig&) const {
    return std::vector<ToolCallSnapshot>{};
}

const ToolCodec* register_tool_codec(ToolFormat format, const ToolCodec* codec) {
    // Only the pointer is stored, so the codec must outlive every later lookup. The release half
    // publishes it to readers, and the acquire half makes the returned predecessor usable by the
    // caller.
    return codecs()[static_cast<std::size_t>(format)].exchange(codec, std::memory_order_acq_rel);
}

Result<const ToolCodec*> tool_codec(LlamaCppParameter family, Location where) {
    const ToolCodec* codec =
        codecs()[static_cast<std::size_t>(tool_format(family))].load(std::memory_order_acquire);
    // None is refused even if something was registered in its slot.
    if (tool_format(family) == ToolFormat::None || codec == nullptr) {
        return fail(ToolCallingError::unsupported("this llama.cpp model has no ToolCodec"), where);
    }
    return codec;
}

Result<std::optional<ToolConfig>> prepare_request(LlamaCppParameter family,
                                                  CompletionRequest& request) {
    if (!request.tool_config || request.tool_config->choice().is_none()) {
        return std::nullopt;
    }
    // The codec may change the request while it reads the configuration, so it works from a copy,
    // which is also what the caller gets back.
    ToolConfig config = *request.tool_config;
    const ToolCodec* codec = RZ_TRY(tool_codec(family));
    RZ_TRY(codec->prepare_request(request, config));
    std::optional<ToolGrammar> grammar = RZ_TRY(codec->grammar(config));
    if (grammar) {
        LLMParameters& parameters =
            request.parameter ? *request.parameter : request.parameter.emplace();
        // A caller's grammar conflicts only when the codec brings one of its own; otherwise it
        // stays in force. The test must come before the assignment below, which would overwrite
        // it.
        if (parameters.grammar_gbnf) {
            return fail(ToolCallingError::invalid_configuration(
                "tool calling cannot be combined with a caller-provided grammar"));
        }
        parameters.grammar_gbnf = std::move(grammar->gbnf);
        parameters.grammar_lazy = grammar->lazy;
        parameters.grammar_trigger_patterns = std::move(grammar->trigger_patterns);
    }
    return config;
}

void append_preamble(CompletionRequest& request, std::string_view preamble) {
    // An empty system prompt counts as absent, so the preamble never starts with a blank line. "Be
    // brief." becomes "Be brief.", an empty line, then the preamble.
    if (!request.system_prompt || request.system_prompt->empty()) {
        request.system_prompt = std::string(preamble);
        return;
    }
    *request.system_prompt += "\n\n";
    *request.system_prompt += preamble;
}

Result<std::string> render_calls(LlamaCppParameter family, std::span<const ToolCall* const> calls,
                                 bool has_text) {
    const ToolCodec* codec = RZ_TRY(tool_codec(family));
    std::string rendered = RZ_TRY(codec->render_calls(calls));
    // The codec sees only the calls and cannot know about the text before them, so the separator
    // is added here.
    if (has_text && tool_format(family) == ToolFormat::Qwen35Native) {
        return "\n\n" + rendered;
    }
    return rendered;
}

Result<ToolResultPlacement> result_placement(LlamaCppParameter family) {
    return RZ_TRY(tool_codec(family))->result_placement();
}

Result<std::string> render_result(LlamaCppParameter family, const ToolResult& result) {
    return add_caller(RZ_TRY(tool_codec(family))->render_result(result));
}

Result<ToolCall> new_tool_call(const ToolCodec& codec, const ToolConfig& config,
                               std::string_view name, JsonValue arguments) {
    // This check does not depend on the grammar, which a codec may omit, so a name outside the
    // configuration is stopped here in either case.
    if (!allows_tool(config, name)) {
        return fail(
            ToolCodecError(codec.format_name(), "the response selected an unavailable tool"));
    }
    return ToolCall::create(RZ_TRY(ToolCallId::create(new_call_id_text())),
                            RZ_TRY(ToolName::copy_of(name)), std::move(arguments));
}

Result<void> ensure_plain_text(LlamaCppParameter family, std::string_view text) {
    // The codec only supplies the format name for the error, but its lookup comes first, so a
    // family without a codec fails even on plain text.
    const ToolCodec* codec = RZ_TRY(tool_codec(family));
    if (contains_any_protocol_marker(text)) {
        return fail(ToolCodecError(codec->format_name(),
                                   "an incomplete response contains a protocol marker"));
    }
    return {};
}

Result<std::vector<AssistantContent>> parse_plain_response(const ToolCodec& codec,
                                                           std::string_view text,
                                                           const ToolConfig& config) {
    // Tested before the choice, so a broken call is reported as malformed rather than as a missing
    // call.
    if (contains_any_protocol_marker(text)) {
        return fail(ToolCodecError(codec.format_name(), "malformed protocol marker"));
    }
    const ToolChoice& choice = config.choice();
    if (std::holds_alternative<ToolChoice::Required>(choice.value) ||
        choice.specific_name() != nullptr) {
        return fail(ToolCodecError(codec.format_name(), "a tool call was required"));
    }
    // prepare_request returns no configuration for the choice None, so one arriving here did not
    // come from it.
    if (choice.is_none()) {
        return fail(
            ToolCallingError::invalid_configuration("disabled ToolConfig must bypass the codec"));
    }
    // Empty text still gives one part, holding an empty string.
    return std::vector<AssistantContent>{{AssistantContent::Text{std::string(text)}}};
}

}  // namespace razuvod::engine::llm
