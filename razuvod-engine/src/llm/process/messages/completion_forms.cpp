/*
 * Moves a completion request between three shapes: the in-memory structs, their LLMProcess twins,
 * and BARE bytes. Going out, LLMProcessCompletionRequest::encode first turns tool records into
 * text, then the free encode overloads write that twin through a bare::Writer; coming in,
 * decode_completion_request rebuilds the twin and its decode() parses the text. The bytes carry no
 * field names, so a write and its matching read must change together. No state is shared beyond
 * the writer or reader passed down, whose position advances as fields are handled, and the first
 * failure ends the conversion.
 */
#include "llm/process/messages/completion_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::process {
namespace {

// The fewest bytes any one element of these lists can take.
constexpr std::size_t MIN_MESSAGE_SIZE = 2;
// Two bytes come from the shortest item, a one-byte variant index followed by the one-byte length
// of an empty string. A user image takes at least three, for its own index comes in between, so
// the text case sets the bound.
constexpr std::size_t MIN_CONTENT_SIZE = 2;
// An empty string is its length alone, a single zero byte.
constexpr std::size_t MIN_STRING_SIZE = 1;

// Writes a presence flag and then, only if there is a value, the value through the callback. The
// callback's result is ignored, so this helper suits only writes that cannot fail.
template <class T, class W>
void write_bare_optional(bare::Writer& writer, const std::optional<T>& value, W write) {
    writer.present(value.has_value());
    if (value) {
        write(*value);
    }
}

// T has to be named at the call, because it appears only in the return type and not in the
// arguments. An absent value consumes the flag alone and leaves the reader at the next field.
template <class T, class R>
Result<std::optional<T>> read_optional(bare::Reader& reader, R read) {
    if (!RZ_TRY(reader.present())) {
        return std::nullopt;
    }
    // RZ_TRY unwraps the callback's Result<T> so that the bare T can be wrapped again as a filled
    // optional.
    return RZ_TRY(read());
}

// Keeps the order and moves each message out of the by-value vector; one message that fails
// discards those already converted.
Result<std::vector<LLMProcessMessage>> encode_messages(std::vector<Message> messages) {
    std::vector<LLMProcessMessage> encoded;
    encoded.reserve(messages.size());
    for (Message& message : messages) {
        encoded.push_back(RZ_TRY(encode_message(std::move(message))));
    }
    return encoded;
}

Result<std::vector<Message>> decode_messages(std::vector<LLMProcessMessage> messages) {
    std::vector<Message> decoded;
    decoded.reserve(messages.size());
    for (LLMProcessMessage& message : messages) {
        decoded.push_back(RZ_TRY(decode_message(std::move(message))));
    }
    return decoded;
}

// Text and reasoning are moved across unchanged, while a tool call is serialised and can fail. The
// kind must travel beside the string, since all three end up as plain text and could not be told
// apart later.
Result<LLMProcessAssistantContent> encode_assistant_content(AssistantContent content) {
    using Kind = LLMProcessAssistantContent::Kind;
    if (auto* text = std::get_if<AssistantContent::Text>(&content.value)) {
        return LLMProcessAssistantContent{Kind::Text, std::move(text->text)};
    }
    if (auto* reasoning = std::get_if<AssistantContent::Reasoning>(&content.value)) {
        return LLMProcessAssistantContent{Kind::Reasoning, std::move(reasoning->text)};
    }
    // With text and reasoning returned above, a tool call is what remains; a fourth alternative in
    // AssistantContent would make this get throw std::bad_variant_access.
    const auto& call = std::get<AssistantContent::ToolCall>(content.value);
    return LLMProcessAssistantContent{Kind::ToolCall,
                                      RZ_TRY(LLMProcessJsonPayload::encode(call.call))};
}

Result<AssistantContent> decode_assistant_content(LLMProcessAssistantContent content) {
    switch (content.kind) {
        case LLMProcessAssistantContent::Kind::Text:
            return AssistantContent{AssistantContent::Text{std::move(content.text)}};
        case LLMProcessAssistantContent::Kind::Reasoning:
            return AssistantContent{AssistantContent::Reasoning{std::move(content.text)}};
        case LLMProcessAssistantContent::Kind::ToolCall:
            break;
    }
    return AssistantContent{
        AssistantContent::ToolCall{RZ_TRY(from_json_text<ToolCall>(content.text))}};
}

}  // namespace

template <class T>
Result<std::string> LLMProcessJsonPayload::encode(const T& value) {
    return to_json_text(value);
}

// The template body is visible only in this source file, so another file such as
// process_response.cpp links against these instantiations. Encoding a further record type from
// elsewhere needs a line here, or the link fails with an undefined symbol.
template Result<std::string> LLMProcessJsonPayload::encode(const ToolCall&);
template Result<std::string> LLMProcessJsonPayload::encode(const ToolResult&);
template Result<std::string> LLMProcessJsonPayload::encode(const ToolConfig&);

// User content has the same type in both forms, so its vector is moved whole; only assistant items
// and tool results need work. An assistant message with a text and a tool call yields two items in
// the same order, the second with its call as JSON text.
Result<LLMProcessMessage> encode_message(Message message) {
    if (auto* user = std::get_if<Message::User>(&message.value)) {
        return LLMProcessMessage{LLMProcessMessage::User{std::move(user->content)}};
    }
    if (auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
        LLMProcessMessage::Assistant encoded;
        encoded.content.reserve(assistant->content.size());
        for (AssistantContent& item : assistant->content) {
            encoded.content.push_back(RZ_TRY(encode_assistant_content(std::move(item))));
        }
        return LLMProcessMessage{std::move(encoded)};
    }
    const auto& result = std::get<Message::ToolResult>(message.value);
    return LLMProcessMessage{
        LLMProcessMessage::ToolResult{RZ_TRY(LLMProcessJsonPayload::encode(result.result))}};
}

// Mirror of encode_message, with the JSON text of tool calls and tool results parsed here.
// Malformed JSON therefore surfaces at this step and not while the bytes are read, where it counts
// as an ordinary string.
Result<Message> decode_message(LLMProcessMessage message) {
    if (auto* user = std::get_if<LLMProcessMessage::User>(&message.value)) {
        return Message{Message::User{std::move(user->content)}};
    }
    if (auto* assistant = std::get_if<LLMProcessMessage::Assistant>(&message.value)) {
        Message::Assistant decoded;
        decoded.content.reserve(assistant->content.size());
        for (LLMProcessAssistantContent& item : assistant->content) {
            decoded.content.push_back(RZ_TRY(decode_assistant_content(std::move(item))));
        }
        return Message{std::move(decoded)};
    }
    const auto& result = std::get<LLMProcessMessage::ToolResult>(message.value);
    return Message{Message::ToolResult{RZ_TRY(from_json_text<ToolResult>(result.json))}};
}

Result<LLMProcessCompletionRequest> LLMProcessCompletionRequest::encode(CompletionRequest request) {
    LLMProcessCompletionRequest encoded;
    // An absent history stays absent, which differs from a history without messages: the latter
    // still carries its id.
    if (request.chat_history) {
        encoded.chat_history = LLMProcessChatHistory{
            RZ_TRY(encode_messages(std::move(request.chat_history->messages))),
            request.chat_history->id};
    }
    encoded.messages = RZ_TRY(encode_messages(std::move(request.messages)));
    if (request.tool_config) {
        encoded.tool_config = RZ_TRY(LLMProcessJsonPayload::encode(*request.tool_config));
    }
    encoded.system_prompt = std::move(request.system_prompt);
    encoded.assistant_prefix = std::move(request.assistant_prefix);
    encoded.parameter = std::move(request.parameter);
    return encoded;
}

// Callable only on an rvalue, because it moves the strings and messages out of this object; after
// a call, even a failed one, the wire form must not be used again.
Result<CompletionRequest> LLMProcessCompletionRequest::decode() && {
    CompletionRequest request;
    if (chat_history) {
        request.chat_history = ChatHistory{
            RZ_TRY(decode_messages(std::move(chat_history->messages))), chat_history->chat_id};
    }
    request.messages = RZ_TRY(decode_messages(std::move(messages)));
    if (tool_config) {
        request.tool_config = RZ_TRY(from_json_text<ToolConfig>(*tool_config));
    }
    request.system_prompt = std::move(system_prompt);
    request.assistant_prefix = std::move(assistant_prefix);
    request.parameter = std::move(parameter);
    return request;
}

// Sends the enumerator's numeric value, so reordering Language changes what the bytes mean to a
// peer built with another order.
void encode(bare::Writer& writer, Language language) {
    writer.uint(static_cast<std::uint64_t>(language));
}

// The cast holds only while the enumerators run without gaps from 0 to LANGUAGE_COUNT - 1.
Result<Language> decode_language(bare::Reader& reader) {
    return static_cast<Language>(RZ_TRY(reader.variant(LANGUAGE_COUNT)));
}

// The index comes from the variant's own order, and decode_image matches it by number: 0 for a
// URL, 1 for Base64, 2 for bytes, 3 for a path. Reordering the alternatives in ImageContent would
// break that pairing without a compile error.
Result<void> encode(bare::Writer& writer, const ImageContent& image) {
    writer.uint(image.value.index());
    if (const auto* url = std::get_if<ImageContent::Url>(&image.value)) {
        writer.string(url->url);
    } else if (const auto* base64 = std::get_if<ImageContent::Base64>(&image.value)) {
        writer.string(base64->data);
    } else if (const auto* bytes = std::get_if<ImageContent::Bytes>(&image.value)) {
        writer.data(bytes->data);
        writer.optional_string(bytes->mime_type);
    } else {
        // The only branch that can fail. The index is already in the writer by then, so the output
        // of a failed encode is an incomplete record and must not be sent.
        RZ_TRY(writer.path(std::get<ImageContent::Path>(image.value).path));
    }
    return {};
}

Result<ImageContent> decode_image(bare::Reader& reader) {
    switch (RZ_TRY(reader.variant(4))) {
        case 0:
            return ImageContent{ImageContent::Url{RZ_TRY(reader.string())}};
        case 1:
            return ImageContent{ImageContent::Base64{RZ_TRY(reader.string())}};
        case 2: {
            ImageContent::Bytes bytes;
            bytes.data = RZ_TRY(reader.data());
            bytes.mime_type = RZ_TRY(reader.optional_string());
            return ImageContent{std::move(bytes)};
        }
        // Index 3, the last of the four alternatives.
        default:
            return ImageContent{ImageContent::Path{RZ_TRY(reader.path())}};
    }
}

Result<void> encode(bare::Writer& writer, const UserContent& content) {
    writer.uint(content.value.index());
    if (const auto* text = std::get_if<UserContent::Text>(&content.value)) {
        writer.string(text->text);
        return {};
    }
    return encode(writer, std::get<UserContent::Image>(content.value).image);
}

// Index 0 is text and 1 is an image, which then brings a second index of its own, read by
// decode_image.
Result<UserContent> decode_user_content(bare::Reader& reader) {
    if (RZ_TRY(reader.variant(2)) == 0) {
        return UserContent{UserContent::Text{RZ_TRY(reader.string())}};
    }
    return UserContent{UserContent::Image{RZ_TRY(decode_image(reader))}};
}

// The stream event encoder in process_response.cpp writes the enumerator's number, so
// CompletionFinishReason has to keep its values at 0 to 2.
Result<CompletionFinishReason> decode_finish_reason(bare::Reader& reader) {
    return static_cast<CompletionFinishReason>(RZ_TRY(reader.variant(3, "variant identifier")));
}

// The reader finds each field by position alone. A max_new_tokens of 256 becomes a presence flag
// and a u32 of four bytes; left unset, it is the flag only. repeat_penalty has no flag, as it is
// not optional.
void encode(bare::Writer& writer, const LLMParameters& parameters) {
    write_bare_optional(writer, parameters.temperature, [&](float v) { writer.f32(v); });
    write_bare_optional(writer, parameters.top_p, [&](float v) { writer.f32(v); });
    write_bare_optional(writer, parameters.top_k, [&](std::int32_t v) { writer.i32(v); });
    writer.f32(parameters.repeat_penalty);
    write_bare_optional(writer, parameters.presence_penalty, [&](float v) { writer.f32(v); });
    write_bare_optional(writer, parameters.penalty_last_n, [&](std::int32_t v) { writer.i32(v); });
    writer.optional_string(parameters.grammar_gbnf);
    writer.boolean(parameters.grammar_lazy);
    writer.uint(parameters.grammar_trigger_patterns.size());
    for (const std::string& pattern : parameters.grammar_trigger_patterns) {
        writer.string(pattern);
    }
    writer.boolean(parameters.restrict_han_to_cp932);
    writer.boolean(parameters.think);
    write_bare_optional(writer, parameters.max_think_tokens,
                        [&](std::uint64_t v) { writer.u64(v); });
    write_bare_optional(writer, parameters.max_new_tokens, [&](std::uint32_t v) { writer.u32(v); });
}

// Reads in exactly the order encode writes. Two swapped fields of equal type, such as temperature
// and top_p, would still decode, only with their values exchanged, so a mistake in the order need
// not show up as an error.
Result<LLMParameters> decode_parameters(bare::Reader& reader) {
    LLMParameters parameters;
    parameters.temperature = RZ_TRY(read_optional<float>(reader, [&] { return reader.f32(); }));
    parameters.top_p = RZ_TRY(read_optional<float>(reader, [&] { return reader.f32(); }));
    parameters.top_k = RZ_TRY(read_optional<std::int32_t>(reader, [&] { return reader.i32(); }));
    parameters.repeat_penalty = RZ_TRY(reader.f32());
    parameters.presence_penalty =
        RZ_TRY(read_optional<float>(reader, [&] { return reader.f32(); }));
    parameters.penalty_last_n =
        RZ_TRY(read_optional<std::int32_t>(reader, [&] { return reader.i32(); }));
    parameters.grammar_gbnf = RZ_TRY(reader.optional_string());
    parameters.grammar_lazy = RZ_TRY(reader.boolean());
    const std::size_t patterns = RZ_TRY(reader.count(MIN_STRING_SIZE));
    parameters.grammar_trigger_patterns.reserve(patterns);
    for (std::size_t i = 0; i < patterns; ++i) {
        parameters.grammar_trigger_patterns.push_back(RZ_TRY(reader.string()));
    }
    parameters.restrict_han_to_cp932 = RZ_TRY(reader.boolean());
    parameters.think = RZ_TRY(reader.boolean());
    parameters.max_think_tokens =
        RZ_TRY(read_optional<std::uint64_t>(reader, [&] { return reader.u64(); }));
    parameters.max_new_tokens =
        RZ_TRY(read_optional<std::uint32_t>(reader, [&] { return reader.u32(); }));
    // An unset optional does not equal 0U, so a missing limit passes and only an explicit zero is
    // refused.
    if (parameters.max_new_tokens == 0U) {
        return bare::decode_error("max_new_tokens is 0");
    }
    return parameters;
}

// Index 0 is a user message, 1 an assistant message and 2 a tool result, after the variant's
// order. An assistant message with the single text item "hi" is the bytes 1, 1, 0, 2 and the two
// letters: message index, item count, kind, string length.
Result<void> encode(bare::Writer& writer, const LLMProcessMessage& message) {
    writer.uint(message.value.index());
    if (const auto* user = std::get_if<LLMProcessMessage::User>(&message.value)) {
        writer.uint(user->content.size());
        for (const UserContent& content : user->content) {
            RZ_TRY(encode(writer, content));
        }
    } else if (const auto* assistant = std::get_if<LLMProcessMessage::Assistant>(&message.value)) {
        writer.uint(assistant->content.size());
        for (const LLMProcessAssistantContent& content : assistant->content) {
            writer.uint(static_cast<std::uint64_t>(content.kind));
            writer.string(content.text);
        }
    } else {
        writer.string(std::get<LLMProcessMessage::ToolResult>(message.value).json);
    }
    return {};
}

Result<LLMProcessMessage> decode_process_message(bare::Reader& reader) {
    switch (RZ_TRY(reader.variant(3))) {
        case 0: {
            LLMProcessMessage::User user;
            const std::size_t count = RZ_TRY(reader.count(MIN_CONTENT_SIZE));
            user.content.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                user.content.push_back(RZ_TRY(decode_user_content(reader)));
            }
            return LLMProcessMessage{std::move(user)};
        }
        case 1: {
            LLMProcessMessage::Assistant assistant;
            const std::size_t count = RZ_TRY(reader.count(MIN_CONTENT_SIZE));
            assistant.content.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                LLMProcessAssistantContent content;
                // Each kind carries one string, so the kind is just recorded and the text read the
                // same way; a tool call's JSON stays unparsed until decode_assistant_content.
                content.kind =
                    static_cast<LLMProcessAssistantContent::Kind>(RZ_TRY(reader.variant(3)));
                content.text = RZ_TRY(reader.string());
                assistant.content.push_back(std::move(content));
            }
            return LLMProcessMessage{std::move(assistant)};
        }
        default:
            return LLMProcessMessage{LLMProcessMessage::ToolResult{RZ_TRY(reader.string())}};
    }
}

Result<void> encode(bare::Writer& writer, const std::vector<LLMProcessMessage>& messages) {
    writer.uint(messages.size());
    for (const LLMProcessMessage& message : messages) {
        RZ_TRY(encode(writer, message));
    }
    return {};
}

// An empty list is a count of zero and decodes to an empty vector.
Result<std::vector<LLMProcessMessage>> decode_process_messages(bare::Reader& reader) {
    const std::size_t count = RZ_TRY(reader.count(MIN_MESSAGE_SIZE));
    std::vector<LLMProcessMessage> messages;
    messages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        messages.push_back(RZ_TRY(decode_process_message(reader)));
    }
    return messages;
}

Result<void> encode(bare::Writer& writer, const LLMProcessCompletionRequest& request) {
    writer.present(request.chat_history.has_value());
    if (request.chat_history) {
        RZ_TRY(encode(writer, request.chat_history->messages));
        // Written as data, which puts a length before the bytes, so the reader has to check that
        // length against its fixed array.
        writer.data(request.chat_history->chat_id);
    }
    RZ_TRY(encode(writer, request.messages));
    writer.optional_string(request.system_prompt);
    writer.optional_string(request.assistant_prefix);
    write_bare_optional(writer, request.parameter,
                        [&](const LLMParameters& parameters) { encode(writer, parameters); });
    writer.optional_string(request.tool_config);
    return {};
}

Result<LLMProcessCompletionRequest> decode_completion_request(bare::Reader& reader) {
    LLMProcessCompletionRequest request;
    if (RZ_TRY(reader.present())) {
        LLMProcessChatHistory history;
        history.messages = RZ_TRY(decode_process_messages(reader));
        const std::vector<std::uint8_t> id = RZ_TRY(reader.data());
        // Must precede the copy: the id's length comes from the input while the destination has a
        // fixed size, so a longer id would be written past its end and a shorter one would leave
        // trailing zeros. An id of 15 bytes ends in the error "chat_id holds 15 bytes, not 16".
        if (id.size() != history.chat_id.size()) {
            return bare::decode_error(fmt::format("chat_id holds {} bytes, not 16", id.size()));
        }
        std::copy(id.begin(), id.end(), history.chat_id.begin());
        request.chat_history = std::move(history);
    }
    request.messages = RZ_TRY(decode_process_messages(reader));
    request.system_prompt = RZ_TRY(reader.optional_string());
    request.assistant_prefix = RZ_TRY(reader.optional_string());
    request.parameter =
        RZ_TRY(read_optional<LLMParameters>(reader, [&] { return decode_parameters(reader); }));
    // Kept as text here; it is parsed as a ToolConfig later, in
    // LLMProcessCompletionRequest::decode.
    request.tool_config = RZ_TRY(reader.optional_string());
    return request;
}

}  // namespace razuvod::engine::llm::process
