#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "llm/process/bare.hpp"

// The worker's replies: one frame per answer, a sequence of stream events for a stream.
namespace razuvod::engine::llm::process {

// The empty payload of Ping, Shutdown and InitializeLlamaCpp answers.
struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
};

// A failed operation as the worker reports it.
struct LLMProcessErrorReply {
    std::string message;  // the root error's display text
    std::string full;     // its complete debug text
    // Present only for llama.cpp decode failures -2 and -3, which leave the worker unusable.
    std::optional<std::int32_t> fatal_code;

    // message, full and fatal_code of the error; see the fatal code rule above.
    static LLMProcessErrorReply from(const ErrorStack& error);

    friend bool operator==(const LLMProcessErrorReply&, const LLMProcessErrorReply&) = default;
};

// One item of a streamed answer: a StreamingChoice with a complete tool call as its JSON text.
struct LLMStreamEvent {
    struct ToolCall {
        std::string json;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };

    std::variant<StreamingChoice::Text, StreamingChoice::ReasoningDelta, StreamingChoice::Reasoning,
                 StreamingChoice::ToolCallDelta, ToolCall, StreamingChoice::Finished>
        value;

    // The tool call of event 4 is written as JSON text.
    static Result<LLMStreamEvent> from_choice(StreamingChoice choice);
    // The tool call of event 4 is read with the tool-call checks.
    Result<StreamingChoice> into_choice() &&;

    friend bool operator==(const LLMStreamEvent&, const LLMStreamEvent&) = default;
};

// BARE forms of the reply payloads.
void encode(bare::Writer& writer, const Unit& unit);
void encode(bare::Writer& writer, const std::string& text);
void encode(bare::Writer& writer, std::uint64_t count);
void encode(bare::Writer& writer, const std::optional<std::uint64_t>& count);
void encode(bare::Writer& writer, const LLMStreamEvent& event);
void encode(bare::Writer& writer, const LLMProcessErrorReply& error);
Result<Unit> decode_payload(bare::Reader& reader, std::type_identity<Unit>);
Result<std::string> decode_payload(bare::Reader& reader, std::type_identity<std::string>);
Result<std::uint64_t> decode_payload(bare::Reader& reader, std::type_identity<std::uint64_t>);
Result<std::optional<std::uint64_t>> decode_payload(
    bare::Reader& reader, std::type_identity<std::optional<std::uint64_t>>);
Result<LLMStreamEvent> decode_payload(bare::Reader& reader, std::type_identity<LLMStreamEvent>);
Result<LLMProcessErrorReply> decode_error_reply(bare::Reader& reader);

// One reply frame: Ok with the request's payload (index 0) or Err (index 1). An Err has the
// same bytes whatever T is.
template <class T>
struct LLMProcessResponse {
    std::variant<T, LLMProcessErrorReply> value;

    static LLMProcessResponse from(Result<T> result) {
        if (result) {
            return LLMProcessResponse{std::move(*result)};
        }
        return LLMProcessResponse{LLMProcessErrorReply::from(result.error())};
    }

    bool is_ok() const { return value.index() == 0; }

    void encode(bare::Writer& writer) const {
        writer.uint(value.index());
        std::visit([&writer](const auto& payload) { process::encode(writer, payload); }, value);
    }

    static Result<LLMProcessResponse> decode(bare::Reader& reader) {
        if (RZ_TRY(reader.variant(2)) == 0) {
            return LLMProcessResponse{RZ_TRY(decode_payload(reader, std::type_identity<T>{}))};
        }
        return LLMProcessResponse{RZ_TRY(decode_error_reply(reader))};
    }

    friend bool operator==(const LLMProcessResponse&, const LLMProcessResponse&) = default;
};

// The one message of a cancel socket: the unit variant Cancel (payload 00).
struct LLMStreamCancelRequest {
    void encode(bare::Writer& writer) const;
    // Any index but 0 is a decoding failure.
    static Result<LLMStreamCancelRequest> decode(bare::Reader& reader);
};

// A request that needs the model arrived before a model was loaded.
class LLMProcessError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t { NotInitialized };

    explicit LLMProcessError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    // "LLM is not initialized. Please initialize LLM before sending requests."
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

}  // namespace razuvod::engine::llm::process
