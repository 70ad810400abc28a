/*
 * Turns the worker's answers into bytes and back: plain payloads, stream events and error replies,
 * along with the request that cancels a stream. An event starts as a StreamingChoice, becomes an
 * LLMStreamEvent in from_choice, is written by encode, read by decode_payload and restored by
 * into_choice. The encode overloads are chosen by the payload's type, the decode_payload ones by
 * an empty std::type_identity tag, because overloads cannot differ in return type alone. The
 * payload bytes do not say which type they hold, so the reading side must already know it.
 */
#include "llm/process/messages/process_response.hpp"

#include "llama/llama_cpp_error.hpp"
#include "llm/process/messages/completion_forms.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::process {
namespace {

// llama_decode's codes after which the context cannot be trusted: the worker must go.
bool is_fatal_decode_code(int code) {
    return code == -2 || code == -3;
}

}  // namespace

LLMProcessErrorReply LLMProcessErrorReply::from(const ErrorStack& error) {
    LLMProcessErrorReply reply{error.error().to_string(), error.debug_string(), std::nullopt};
    const auto* llama_error = downcast<llama::LlamaCppError>(error.error());
    // The null test has to come first, since the error may be of another type. A decode error with
    // code 1 gets a reply without fatal_code, one with -3 carries -3, and the same number under
    // another kind is not fatal.
    if (llama_error != nullptr && llama_error->kind() == llama::LlamaCppError::Kind::Decode &&
        is_fatal_decode_code(llama_error->code())) {
        reply.fatal_code = llama_error->code();
    }
    return reply;
}

Result<LLMStreamEvent> LLMStreamEvent::from_choice(StreamingChoice choice) {
    return std::visit(
        [](auto&& item) -> Result<LLMStreamEvent> {
            using Item = std::remove_cvref_t<decltype(item)>;
            // Tool calls are the one alternative whose type differs between the two variants; the
            // others move across as they are.
            if constexpr (std::is_same_v<Item, StreamingChoice::ToolCall>) {
                return LLMStreamEvent{ToolCall{RZ_TRY(LLMProcessJsonPayload::encode(item.call))}};
            } else {
                return LLMStreamEvent{std::move(item)};
            }
        },
        std::move(choice.value));
}

Result<StreamingChoice> LLMStreamEvent::into_choice() && {
    return std::visit(
        [](auto&& item) -> Result<StreamingChoice> {
            using Item = std::remove_cvref_t<decltype(item)>;
            // ToolCall here means the nested type holding JSON text, which is why the parsed
            // record is spelled llm::ToolCall. Text that does not parse as a call fails the
            // conversion.
            if constexpr (std::is_same_v<Item, ToolCall>) {
                return StreamingChoice{
                    StreamingChoice::ToolCall{RZ_TRY(from_json_text<llm::ToolCall>(item.json))}};
            } else {
                return StreamingChoice{std::move(item)};
            }
        },
        std::move(value));
}

// Unit takes no bytes, and its decode_payload consumes none.
void encode(bare::Writer& /*writer*/, const Unit& /*unit*/) {}

void encode(bare::Writer& writer, const std::string& text) {
    writer.string(text);
}

void encode(bare::Writer& writer, std::uint64_t count) {
    writer.u64(count);
}

void encode(bare::Writer& writer, const std::optional<std::uint64_t>& count) {
    writer.present(count.has_value());
    if (count) {
        writer.u64(*count);
    }
}

void encode(bare::Writer& writer, const LLMStreamEvent& event) {
    // The variant's order must match the cases of decode_payload: 0 text, 1 reasoning delta, 2
    // reasoning, 3 tool call delta, 4 tool call, 5 finished.
    writer.uint(event.value.index());
    std::visit(
        [&writer](const auto& item) {
            using Item = std::remove_cvref_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, StreamingChoice::Text>) {
                writer.string(item.text);
            } else if constexpr (std::is_same_v<Item, StreamingChoice::ReasoningDelta> ||
                                 std::is_same_v<Item, StreamingChoice::Reasoning>) {
                writer.optional_string(item.id);
                writer.string(item.text);
            } else if constexpr (std::is_same_v<Item, StreamingChoice::ToolCallDelta>) {
                writer.u64(item.index);
                writer.optional_string(item.name);
                writer.string(item.arguments);
            } else if constexpr (std::is_same_v<Item, LLMStreamEvent::ToolCall>) {
                writer.string(item.json);
            } else {
                // Only Finished is left for this branch; a new alternative without a reason member
                // stops the build here.
                writer.uint(static_cast<std::uint64_t>(item.reason));
            }
        },
        event.value);
}

void encode(bare::Writer& writer, const LLMProcessErrorReply& error) {
    writer.string(error.message);
    writer.string(error.full);
    writer.present(error.fatal_code.has_value());
    if (error.fatal_code) {
        writer.i32(*error.fatal_code);
    }
}

Result<Unit> decode_payload(bare::Reader& /*reader*/, std::type_identity<Unit>) {
    return Unit{};
}

Result<std::string> decode_payload(bare::Reader& reader, std::type_identity<std::string>) {
    return reader.string();
}

Result<std::uint64_t> decode_payload(bare::Reader& reader, std::type_identity<std::uint64_t>) {
    return reader.u64();
}

// An absent count and a count of zero stay distinct: the first is the flag alone, the second a
// flag and a u64.
Result<std::optional<std::uint64_t>> decode_payload(
    bare::Reader& reader, std::type_identity<std::optional<std::uint64_t>>) {
    if (!RZ_TRY(reader.present())) {
        return std::nullopt;
    }
    return RZ_TRY(reader.u64());
}

Result<LLMStreamEvent> decode_payload(bare::Reader& reader, std::type_identity<LLMStreamEvent>) {
    switch (RZ_TRY(reader.variant(6))) {
        case 0:
            return LLMStreamEvent{StreamingChoice::Text{RZ_TRY(reader.string())}};
        case 1: {
            StreamingChoice::ReasoningDelta delta;
            delta.id = RZ_TRY(reader.optional_string());
            delta.text = RZ_TRY(reader.string());
            return LLMStreamEvent{std::move(delta)};
        }
        case 2: {
            StreamingChoice::Reasoning reasoning;
            reasoning.id = RZ_TRY(reader.optional_string());
            reasoning.text = RZ_TRY(reader.string());
            return LLMStreamEvent{std::move(reasoning)};
        }
        case 3: {
            StreamingChoice::ToolCallDelta delta;
            delta.index = RZ_TRY(reader.u64());
            delta.name = RZ_TRY(reader.optional_string());
            delta.arguments = RZ_TRY(reader.string());
            return LLMStreamEvent{std::move(delta)};
        }
        case 4:
            return LLMStreamEvent{LLMStreamEvent::ToolCall{RZ_TRY(reader.string())}};
        // Index 5, whose payload is a second index, that of the finish reason.
        default:
            return LLMStreamEvent{StreamingChoice::Finished{RZ_TRY(decode_finish_reason(reader))}};
    }
}

Result<LLMProcessErrorReply> decode_error_reply(bare::Reader& reader) {
    LLMProcessErrorReply error;
    error.message = RZ_TRY(reader.string());
    error.full = RZ_TRY(reader.string());
    if (RZ_TRY(reader.present())) {
        error.fatal_code = RZ_TRY(reader.i32());
    }
    return error;
}

// Takes the form of a union with one member, so the index 0 is the entire message.
void LLMStreamCancelRequest::encode(bare::Writer& writer) const {
    writer.uint(0);
}

Result<LLMStreamCancelRequest> LLMStreamCancelRequest::decode(bare::Reader& reader) {
    // The index is dropped, but reading it consumes its byte and refuses values other than 0.
    RZ_TRY(reader.variant(1));
    return LLMStreamCancelRequest{};
}

// Appends to out and leaves earlier text in place, as write_debug does.
void LLMProcessError::write_text(std::string& out) const {
    out += "LLM is not initialized. Please initialize LLM before sending requests.";
}

void LLMProcessError::write_debug(std::string& out) const {
    out += "NotInitialized";
}

}  // namespace razuvod::engine::llm::process
