/*
 * Pins the byte layout of the messages exchanged with the worker process and checks their
 * conversion to and from the engine's own types. Fixed byte lists catch a layout change that a
 * plain round trip would miss, since encoder and decoder could change together. A completion
 * request goes through two stages, first into a wire form that holds tool data as JSON text and
 * then into bytes, and comes back in reverse; some checks belong to the byte stage and others to
 * the conversion. The remaining tests cover the choice of fatal error codes and of the service
 * name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llama/llama_cpp_error.hpp"
#include "llm/process/messages/completion_forms.hpp"
#include "llm/process/messages/process_request.hpp"
#include "llm/process/messages/process_response.hpp"
#include "llm/process/service_name.hpp"
#include "llm/tool_calling.hpp"
#include "temp_dir.hpp"

namespace razuvod::engine::llm::process {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serves both kinds of encode, those returning void and those returning a Result, by looking at
// the return type. The call inside decltype is not evaluated, so the message is encoded once. A
// failed encode is recorded as a test failure and whatever was written so far is still returned.
template <class T>
Bytes bytes_of(const T& message) {
    bare::Writer writer;
    if constexpr (std::is_same_v<decltype(message.encode(writer)), Result<void>>) {
        EXPECT_TRUE(message.encode(writer));
    } else {
        message.encode(writer);
    }
    return std::move(writer).take();
}

// Reports only what T::decode says; it does not itself check that the whole input was consumed.
template <class T>
Result<T> decode_bytes(const Bytes& bytes) {
    bare::Reader reader(bytes);
    return T::decode(reader);
}

// ASSERT works only in functions returning void, so a failure is recorded with EXPECT and the
// result is then dereferenced regardless. Pass it only results that are meant to succeed.
template <class T>
T must(Result<T> result) {
    EXPECT_TRUE(result) << result.error().debug_string();
    return std::move(*result);
}

TEST(ProcessMessages, RequestsEncodeToTheProtocolsReferenceBytes) {
    using R = LLMProcessRequest;
    struct Case {
        LLMProcessRequest request;
        Bytes bytes;
    };
    // The first byte selects the request and a string is its length followed by its bytes, so
    // "abc" after tag 0x04 gives 04 03 61 62 63. Languages travel as an index, 0 for Auto and 29
    // for Unknown, which means that reordering either list would change the protocol.
    const std::vector<Case> cases = {
        {R{R::Ping{}}, {0x00}},
        {R{R::GetTemplateModelName{}}, {0x03}},
        {R{R::GetPromptTokenLength{"abc"}}, {0x04, 0x03, 0x61, 0x62, 0x63}},
        {R{R::GetMaxContextLength{}}, {0x06}},
        {R{R::Shutdown{}}, {0x08}},
        {R{R::TranslateStream{Language::Auto, Language::Unknown, "a", "c"}},
         {0x02, 0x00, 29, 0x01, 'a', 0x01, 'c'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_of(c.request), c.bytes) << c.request.name();
        EXPECT_EQ(must(decode_bytes<LLMProcessRequest>(c.bytes)), c.request) << c.request.name();
    }
    EXPECT_EQ(R{R::GetTokenLengthWithMessage{}}.name(), "GetTokenLengthWithMessage");
}

TEST(ProcessMessages, RepliesEncodeToTheProtocolsReferenceBytes) {
    const LLMProcessErrorReply error{"x", "y", std::nullopt};
    // The fatal code goes out as a presence byte and four little-endian bytes, so -3 becomes 01 FD
    // FF FF FF.
    const LLMProcessErrorReply fatal{"x", "y", -3};
    EXPECT_EQ(bytes_of(LLMProcessResponse<Unit>{Unit{}}), Bytes{0x00});
    // Two leading bytes do different work: 0x00 marks a success and 0x01 says the optional holds a
    // value. The empty optional below is therefore 00 00, not a bare 00.
    EXPECT_EQ(bytes_of(LLMProcessResponse<std::optional<std::uint64_t>>{std::uint64_t{3}}),
              (Bytes{0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_of(LLMProcessResponse<std::optional<std::uint64_t>>{std::nullopt}),
              (Bytes{0x00, 0x00}));
    EXPECT_EQ(bytes_of(LLMProcessResponse<Unit>{error}),
              (Bytes{0x01, 0x01, 0x78, 0x01, 0x79, 0x00}));
    EXPECT_EQ(bytes_of(LLMProcessResponse<Unit>{fatal}),
              (Bytes{0x01, 0x01, 0x78, 0x01, 0x79, 0x01, 0xFD, 0xFF, 0xFF, 0xFF}));

    using Event = LLMProcessResponse<LLMStreamEvent>;
    // Here the first byte tells success from error and the second selects the event. The tool call
    // delta reads as event 3, index 1 in eight bytes, 00 for the absent value, then "{" with its
    // length. The error at the end has no event byte at all.
    const std::vector<std::pair<Event, Bytes>> events = {
        {Event{LLMStreamEvent{StreamingChoice::Finished{CompletionFinishReason::Length}}},
         {0x00, 0x05, 0x02}},
        {Event{LLMStreamEvent{StreamingChoice::Text{"hi"}}}, {0x00, 0x00, 0x02, 0x68, 0x69}},
        {Event{LLMStreamEvent{StreamingChoice::ToolCallDelta{1, std::nullopt, "{"}}},
         {0x00, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x7B}},
        {Event{LLMStreamEvent{StreamingChoice::ReasoningDelta{"r", "t"}}},
         {0x00, 0x01, 0x01, 0x01, 'r', 0x01, 't'}},
        {Event{LLMStreamEvent{LLMStreamEvent::ToolCall{"{}"}}}, {0x00, 0x04, 0x02, '{', '}'}},
        {Event{fatal}, {0x01, 0x01, 0x78, 0x01, 0x79, 0x01, 0xFD, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [event, bytes] : events) {
        EXPECT_EQ(bytes_of(event), bytes);
        EXPECT_EQ(must(decode_bytes<Event>(bytes)), event);
    }
    // An error reply reads as any payload type.
    EXPECT_EQ(must(decode_bytes<LLMProcessResponse<std::string>>(bytes_of(Event{error}))).value,
              (std::variant<std::string, LLMProcessErrorReply>{error}));
}

TEST(ProcessMessages, MalformedPayloadsAreRefused) {
    // The last entry is an empty payload, which lacks even the tag.
    const std::vector<Bytes> requests = {
        {0x09},               // no such request
        {0x04, 0x05, 'a'},    // string runs past the end
        {0x02, 30, 0, 0, 0},  // language index 30
        {0x04, 0x01, 0xFF},   // not UTF-8
        {},
    };
    for (const Bytes& bytes : requests) {
        EXPECT_FALSE(decode_bytes<LLMProcessRequest>(bytes));
    }
    EXPECT_TRUE(decode_bytes<LLMStreamCancelRequest>({0x00}));
    EXPECT_EQ(bytes_of(LLMStreamCancelRequest{}), Bytes{0x00});
    EXPECT_FALSE(decode_bytes<LLMStreamCancelRequest>({0x01}));
    // The reference bytes use finish reason 0x02 for Length; 0x03 names no reason and must be
    // refused.
    EXPECT_FALSE(decode_bytes<LLMProcessResponse<LLMStreamEvent>>({0x00, 0x05, 0x03}));
}

// Builds a request that reaches many branches of the encoding: images given as bytes, path and
// URL, reasoning, a tool call with its result, a sixteen-byte chat id and tool definitions. The
// assistant prefix is left alone, so its default makes the trip as well.
CompletionRequest full_request() {
    const ToolCall call =
        must(from_json_text<ToolCall>(R"({"id":"c1","name":"lookup","arguments":{"q":"x"}})"));
    const ToolResult result = must(from_json_text<ToolResult>(
        R"({"call_id":"c1","name":"lookup","content":"found","is_error":false})"));
    CompletionRequest request;
    request.chat_history = ChatHistory{
        {Message{Message::User{
             {UserContent{UserContent::Text{"hello"}},
              UserContent{UserContent::Image{
                  ImageContent{ImageContent::Bytes{{1, 2, 3}, std::string("image/png")}}}},
              UserContent{UserContent::Image{ImageContent{ImageContent::Path{"/tmp/a.png"}}}}}}},
         Message{Message::Assistant{{AssistantContent{AssistantContent::Reasoning{"hm"}},
                                     AssistantContent{AssistantContent::ToolCall{call}}}}},
         Message{Message::ToolResult{result}}},
        ChatId{0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    request.messages = {Message{Message::User{{UserContent{
        UserContent::Image{ImageContent{ImageContent::Url{"https://example.org/a.png"}}}}}}}};
    request.system_prompt = "be brief";
    LLMParameters parameters;
    // 0.5 has an exact binary form, so equality after the trip does not depend on rounding. The -1
    // below does the same service for the sign.
    parameters.temperature = 0.5F;
    parameters.top_k = -1;
    parameters.grammar_gbnf = "root ::= \"a\"";
    parameters.grammar_lazy = true;
    parameters.grammar_trigger_patterns = {"<tool>", "x"};
    parameters.think = false;
    parameters.max_think_tokens = 7;
    parameters.max_new_tokens = 16;
    request.parameter = parameters;
    request.tool_config = must(from_json_text<ToolConfig>(
        R"({"definitions":[{"name":"lookup","description":"Looks things up.",)"
        R"("input_schema":{"properties":{},"type":"object"}}],"choice":"auto"})"));
    return request;
}

TEST(ProcessMessages, ACompletionRequestCrossesTheWireUnchanged) {
    const CompletionRequest original = full_request();
    LLMProcessRequest request{LLMProcessRequest::StreamPrompt{
        must(LLMProcessCompletionRequest::encode(original)), "cancel-1"}};
    // Refers into request and is read again further down, so request has to stay unmoved until
    // then.
    const auto& wire = std::get<LLMProcessRequest::StreamPrompt>(request.value).request;
    ASSERT_TRUE(wire.tool_config);
    // Tool definitions cross the wire as JSON text, not as separately encoded members.
    EXPECT_EQ(*wire.tool_config, to_json_text(*original.tool_config));

    LLMProcessRequest decoded = must(decode_bytes<LLMProcessRequest>(bytes_of(request)));
    EXPECT_EQ(decoded, request);
    auto& stream = std::get<LLMProcessRequest::StreamPrompt>(decoded.value);
    // This decode consumes the wire form it is called on, which is why decoded is compared with
    // request beforehand.
    const CompletionRequest back = must(std::move(stream.request).decode());
    EXPECT_EQ(back.chat_history, original.chat_history);
    EXPECT_EQ(back.messages, original.messages);
    EXPECT_EQ(back.parameter, original.parameter);
    EXPECT_EQ(back.tool_config, original.tool_config);
    EXPECT_EQ(back.system_prompt, original.system_prompt);
    EXPECT_EQ(back.assistant_prefix, original.assistant_prefix);

    // The token-length query carries its messages the same way.
    LLMProcessRequest count{
        LLMProcessRequest::GetTokenLengthWithMessage{wire.chat_history->messages, "sys", true}};
    EXPECT_EQ(must(decode_bytes<LLMProcessRequest>(bytes_of(count))), count);
}

TEST(ProcessMessages, CompletionRequestsFailingTheirChecksAreRefused) {
    LLMProcessCompletionRequest duplicated;
    // Two tools share the name "a". The text is valid JSON, so the refusal comes from the check
    // made while converting back to the engine's type.
    duplicated.tool_config =
        R"({"definitions":[{"name":"a","description":"d","input_schema":{"type":"object"}},)"
        R"({"name":"a","description":"d","input_schema":{"type":"object"}}],"choice":"auto"})";
    EXPECT_FALSE(std::move(duplicated).decode());

    LLMProcessCompletionRequest bad_call;
    // Again valid JSON, but the call has no arguments and its name contains a space.
    bad_call.messages = {LLMProcessMessage{LLMProcessMessage::Assistant{
        {{LLMProcessAssistantContent::Kind::ToolCall, R"({"id":"c1","name":"look up"})"}}}}};
    EXPECT_FALSE(std::move(bad_call).decode());

    // A zero token limit and a chat id of the wrong length.
    LLMProcessCompletionRequest zero;
    zero.parameter = LLMParameters{};
    // Unlike the two cases above, this one is refused while the bytes are being read. Encoding
    // lets the zero through, since bytes_of expects success.
    zero.parameter->max_new_tokens = 0;
    LLMProcessRequest zero_request{LLMProcessRequest::StreamPrompt{zero, "c"}};
    EXPECT_FALSE(decode_bytes<LLMProcessRequest>(bytes_of(zero_request)));
    // The chat history is present with no messages and a chat id of a single byte, 0xAA, where
    // full_request supplies sixteen.
    EXPECT_FALSE(decode_bytes<LLMProcessRequest>(
        {0x01, 0x01, 0x00, 0x01, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'c'}));

    // A path that is not UTF-8 cannot be encoded.
    LLMProcessCompletionRequest bad_path;
    bad_path.messages = {LLMProcessMessage{LLMProcessMessage::User{
        {UserContent{UserContent::Image{ImageContent{ImageContent::Path{"/tmp/\xFF"}}}}}}}};
    bare::Writer writer;
    // Encoded directly and not through bytes_of, which would record the expected failure as a test
    // failure.
    const LLMProcessRequest unencodable{LLMProcessRequest::StreamPrompt{bad_path, "c"}};
    EXPECT_FALSE(unencodable.encode(writer));
}

TEST(ProcessMessages, OnlyDecodeFailuresMinusTwoAndThreeAreFatal) {
    struct Case {
        int code;
        std::optional<std::int32_t> fatal;
    };
    // Codes next to the fatal pair on both sides, -1 and -4, must give no fatal code, so a range
    // test would not do.
    for (const Case& c : std::vector<Case>{{-2, -2}, {-3, -3}, {-1, {}}, {1, {}}, {-4, {}}}) {
        const ErrorStack error =
            ErrorStack::create(llama::LlamaCppError(llama::LlamaCppError::Kind::Decode, c.code));
        EXPECT_EQ(LLMProcessErrorReply::from(error).fatal_code, c.fatal) << c.code;
    }
    // The same -2 from tokenizing is not fatal: the kind of error counts as well as the code.
    const ErrorStack tokenize =
        ErrorStack::create(llama::LlamaCppError(llama::LlamaCppError::Kind::Tokenize, -2));
    EXPECT_EQ(LLMProcessErrorReply::from(tokenize).fatal_code, std::nullopt);

    // A failed result turns into an error reply, with the readable sentence in message and the
    // fuller text, which includes the kind's name, in full.
    const auto reply = LLMProcessResponse<Unit>::from(std::unexpected(
        ErrorStack::create(LLMProcessError(LLMProcessError::Kind::NotInitialized))));
    const auto& failed = std::get<LLMProcessErrorReply>(reply.value);
    EXPECT_EQ(failed.message,
              "LLM is not initialized. Please initialize LLM before sending requests.");
    EXPECT_NE(failed.full.find("NotInitialized"), std::string::npos);
    EXPECT_EQ(failed.fatal_code, std::nullopt);
}

TEST(ProcessMessages, StreamEventsCarryToolCallsAsJsonText) {
    const ToolCall call =
        must(from_json_text<ToolCall>(R"({"id":"c1","name":"lookup","arguments":{"q":"x"}})"));
    LLMStreamEvent event =
        must(LLMStreamEvent::from_choice(StreamingChoice{StreamingChoice::ToolCall{call}}));
    // The variant index agrees with the tag 0x04 that a tool call has in the reference bytes, so
    // the order of the alternatives must be kept.
    EXPECT_EQ(event.value.index(), 4U);
    EXPECT_EQ(std::get<LLMStreamEvent::ToolCall>(event.value).json,
              R"({"id":"c1","name":"lookup","arguments":{"q":"x"}})");
    EXPECT_EQ(must(std::move(event).into_choice()),
              (StreamingChoice{StreamingChoice::ToolCall{call}}));
    // An empty object passes the byte encoding, as the reply test shows, but lacks the members of
    // a tool call and fails only at this conversion.
    EXPECT_FALSE((LLMStreamEvent{LLMStreamEvent::ToolCall{"{}"}}.into_choice()));
}

TEST(ProcessMessages, ServiceNameComesFromTheEnvironmentUnlessBlank) {
    EXPECT_EQ(built_in_service_name().size(), 19U);
    {
        testing::ScopedEnv env("RAZUVOD_LLM_PROCESS_SERVICE_NAME", "  ");
        EXPECT_EQ(service_name(), built_in_service_name());
    }
    {
        // A name with any visible character is taken as it stands: blanks are looked at only to
        // decide whether the value is empty, and " a " keeps both of its spaces.
        testing::ScopedEnv env("RAZUVOD_LLM_PROCESS_SERVICE_NAME", " a ");
        EXPECT_EQ(service_name(), " a ");
    }
    testing::ScopedEnv env("RAZUVOD_LLM_PROCESS_SERVICE_NAME", nullptr);
    EXPECT_EQ(service_name(), built_in_service_name());
}

}  // namespace
}  // namespace razuvod::engine::llm::process
