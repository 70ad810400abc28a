/*
 * Writes a worker request as its variant index followed by that variant's fields, and reads it
 * back by switching on the index. The order of alternatives in LLMProcessRequest::value is thus
 * shared by the name table, encode and the numbered cases of decode, which must change together.
 * Completion requests and message lists go through the helpers of completion_forms and come back
 * in their wire form, with tool texts still unparsed.
 */
#include "llm/process/messages/process_request.hpp"

#include <array>

namespace razuvod::engine::llm::process {
namespace {

using Request = LLMProcessRequest;

// The array's size follows the variant, so a surplus name does not compile, but a missing one
// leaves an empty view at the end and a swapped pair goes unnoticed.
constexpr std::array<std::string_view, std::variant_size_v<decltype(Request::value)>> NAMES = {
    "Ping",
    "StreamPrompt",
    "TranslateStream",
    "GetTemplateModelName",
    "GetPromptTokenLength",
    "GetTokenLengthWithMessage",
    "GetMaxContextLength",
    "InitializeLlamaCpp",
    "Shutdown",
};

}  // namespace

std::string_view LLMProcessRequest::name() const {
    return NAMES[value.index()];
}

Result<void> LLMProcessRequest::encode(bare::Writer& writer) const {
    // Ping, GetTemplateModelName, GetMaxContextLength and Shutdown match no branch below: for them
    // the index is the whole request.
    writer.uint(value.index());
    if (const auto* stream = std::get_if<StreamPrompt>(&value)) {
        // The process:: qualifier is needed, since inside this class the plain name finds the
        // member encode, which hides the free overloads.
        RZ_TRY(process::encode(writer, stream->request));
        writer.string(stream->cancel_service_name);
    } else if (const auto* translate = std::get_if<TranslateStream>(&value)) {
        process::encode(writer, translate->from);
        process::encode(writer, translate->to);
        writer.string(translate->text);
        writer.string(translate->cancel_service_name);
    } else if (const auto* count = std::get_if<GetPromptTokenLength>(&value)) {
        writer.string(count->text);
    } else if (const auto* with_message = std::get_if<GetTokenLengthWithMessage>(&value)) {
        RZ_TRY(process::encode(writer, with_message->messages));
        writer.string(with_message->system_prompt);
        writer.boolean(with_message->think);
    } else if (const auto* initialize = std::get_if<InitializeLlamaCpp>(&value)) {
        RZ_TRY(initialize->config.encode(writer));
        writer.string(initialize->template_model_name);
    }
    return {};
}

Result<LLMProcessRequest> LLMProcessRequest::decode(bare::Reader& reader) {
    switch (RZ_TRY(reader.variant(NAMES.size()))) {
        case 0:
            return Request{Ping{}};
        case 1: {
            StreamPrompt stream;
            stream.request = RZ_TRY(decode_completion_request(reader));
            stream.cancel_service_name = RZ_TRY(reader.string());
            return Request{std::move(stream)};
        }
        case 2: {
            TranslateStream translate;
            translate.from = RZ_TRY(decode_language(reader));
            translate.to = RZ_TRY(decode_language(reader));
            translate.text = RZ_TRY(reader.string());
            translate.cancel_service_name = RZ_TRY(reader.string());
            return Request{std::move(translate)};
        }
        case 3:
            return Request{GetTemplateModelName{}};
        case 4:
            return Request{GetPromptTokenLength{RZ_TRY(reader.string())}};
        case 5: {
            GetTokenLengthWithMessage with_message;
            with_message.messages = RZ_TRY(decode_process_messages(reader));
            with_message.system_prompt = RZ_TRY(reader.string());
            with_message.think = RZ_TRY(reader.boolean());
            return Request{std::move(with_message)};
        }
        case 6:
            return Request{GetMaxContextLength{}};
        case 7: {
            InitializeLlamaCpp initialize;
            initialize.config = RZ_TRY(LlamaCppConfig::decode(reader));
            initialize.template_model_name = RZ_TRY(reader.string());
            return Request{std::move(initialize)};
        }
        // Stands for index 8, Shutdown. A new alternative needs its own case, or the wider bound
        // would let its index end up here.
        default:
            return Request{Shutdown{}};
    }
}

}  // namespace razuvod::engine::llm::process
