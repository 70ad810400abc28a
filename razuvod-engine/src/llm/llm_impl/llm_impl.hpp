#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/message.hpp"
#include "runtime/select.hpp"

// The one way to a loaded language model: in the application it forwards to the LLM worker
// (LLMImplProcess), inside the worker it runs the llama.cpp model.
namespace razuvod::engine::llm {

// The items of one streamed answer, in order. Dropping the stream gives the request up.
template <class Item>
class LLMStream {
  public:
    virtual ~LLMStream() = default;

    // The next item, waiting for it; none once the stream has ended.
    virtual std::optional<Result<Item>> next() = 0;
    // Ready when next() will not wait, so a consumer can race the stream with other waits;
    // none for a stream that can only be pulled.
    virtual std::optional<rt::Source> when_ready() const { return std::nullopt; }
};

using ChoiceStream = std::unique_ptr<LLMStream<StreamingChoice>>;
using TextStream = std::unique_ptr<LLMStream<std::string>>;

// A stream whose items a function gives, one per call, none at the end.
template <class Item>
class PulledStream final : public LLMStream<Item> {
  public:
    using Pull = std::function<std::optional<Result<Item>>()>;

    explicit PulledStream(Pull pull) : pull_(std::move(pull)) {}
    std::optional<Result<Item>> next() override { return pull_(); }

  private:
    Pull pull_;
};

template <class Item>
std::unique_ptr<LLMStream<Item>> pulled_stream(typename PulledStream<Item>::Pull pull) {
    return std::make_unique<PulledStream<Item>>(std::move(pull));
}

class LLMImpl {
  public:
    virtual ~LLMImpl() = default;

    // Starts one streamed completion.
    virtual Result<ChoiceStream> stream_prompt(CompletionRequest request) = 0;
    // Starts one streamed translation into `to`, which must be a concrete language; the
    // stream gives the answer's text pieces.
    virtual Result<TextStream> translate_stream(Language from, Language to, std::string text) = 0;
    // Releases the model; the state is left as it is.
    virtual Result<void> close() = 0;

    // The template model name given at initialisation.
    virtual Result<std::string> template_model_name() = 0;
    // The loaded model's context size.
    virtual Result<std::uint64_t> max_context_length() = 0;
    // Absent when the text could not be counted.
    virtual Result<std::optional<std::uint64_t>> token_length(std::string_view text) = 0;
    // Characters of the rendered chat prompt; absent when it could not be built.
    virtual Result<std::optional<std::uint64_t>> token_length_with_message(
        std::span<const Message> messages, std::string_view system_prompt, bool think) = 0;
};

// Auto and Unknown are no translation target: InvalidParameter "{name} cannot be used as a
// translation target" at the caller's location.
Result<void> check_translation_target(Language to,
                                      Location where = std::source_location::current());

}  // namespace razuvod::engine::llm
