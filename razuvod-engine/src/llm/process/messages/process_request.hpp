#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llm/process/bare.hpp"
#include "llm/process/messages/completion_forms.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"

namespace razuvod::engine::llm::process {

// The one request of a connection to the worker's request socket.
struct LLMProcessRequest {
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct StreamPrompt {
        LLMProcessCompletionRequest request;
        std::string cancel_service_name;
        friend bool operator==(const StreamPrompt&, const StreamPrompt&) = default;
    };
    struct TranslateStream {
        Language from = Language::Auto;
        Language to = Language::Auto;
        std::string text;
        std::string cancel_service_name;
        friend bool operator==(const TranslateStream&, const TranslateStream&) = default;
    };
    struct GetTemplateModelName {
        friend bool operator==(const GetTemplateModelName&, const GetTemplateModelName&) = default;
    };
    struct GetPromptTokenLength {
        std::string text;
        friend bool operator==(const GetPromptTokenLength&, const GetPromptTokenLength&) = default;
    };
    struct GetTokenLengthWithMessage {
        std::vector<LLMProcessMessage> messages;
        std::string system_prompt;
        bool think = false;
        friend bool operator==(const GetTokenLengthWithMessage&,
                               const GetTokenLengthWithMessage&) = default;
    };
    struct GetMaxContextLength {
        friend bool operator==(const GetMaxContextLength&, const GetMaxContextLength&) = default;
    };
    struct InitializeLlamaCpp {
        LlamaCppConfig config;
        std::string template_model_name;
        friend bool operator==(const InitializeLlamaCpp&, const InitializeLlamaCpp&) = default;
    };
    struct Shutdown {
        friend bool operator==(const Shutdown&, const Shutdown&) = default;
    };

    std::variant<Ping, StreamPrompt, TranslateStream, GetTemplateModelName, GetPromptTokenLength,
                 GetTokenLengthWithMessage, GetMaxContextLength, InitializeLlamaCpp, Shutdown>
        value;

    // The variant's name ("Ping", "StreamPrompt", ...), without payload; used in log lines.
    std::string_view name() const;

    // A path that is not UTF-8 (an image path, the model's files) cannot be encoded.
    Result<void> encode(bare::Writer& writer) const;
    static Result<LLMProcessRequest> decode(bare::Reader& reader);

    friend bool operator==(const LLMProcessRequest&, const LLMProcessRequest&) = default;
};

// The request as the worker reads it: the same variants and bytes.
using LLMProcessWireRequest = LLMProcessRequest;

}  // namespace razuvod::engine::llm::process
