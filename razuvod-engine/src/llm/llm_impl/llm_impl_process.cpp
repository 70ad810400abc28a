/*
 * Forwards each model operation to a worker through the LLMClient and adapts the client's streams
 * to the facade's stream type. A stream request raises the shared activity count, then wraps the
 * worker stream twice: ProcessStream for the interface, StreamWithReset to lower the count when
 * the stream is dropped. The other calls return the client's result with this location added to an
 * error.
 */
#include "llm/llm_impl/llm_impl_process.hpp"

#include <utility>
#include <vector>

#include "utf8/utf8.hpp"

namespace razuvod::engine::llm {
namespace {

// A worker stream as a facade stream: the channel's items, raceable by its readiness.
template <class Item>
class ProcessStream final : public LLMStream<Item> {
  public:
    explicit ProcessStream(process::LLMProcessStream<Result<Item>> stream)
        : stream_(std::move(stream)) {}

    std::optional<Result<Item>> next() override { return stream_.next(); }
    std::optional<rt::Source> when_ready() const override { return stream_.when_readable(); }

  private:
    process::LLMProcessStream<Result<Item>> stream_;
};

// Gives a plain pointer, not a Result, so from_result receives a started stream here and the
// matching end() comes from the wrapper's destructor.
template <class Item>
std::unique_ptr<LLMStream<Item>> process_stream(process::LLMProcessStream<Result<Item>> stream) {
    return std::make_unique<ProcessStream<Item>>(std::move(stream));
}

// Takes the last path component: "models/a.gguf" gives "a.gguf", while "models/" has an empty file
// name and falls back to the template model name.
std::string model_label(const LlamaCppConfig& config, const std::string& template_model_name) {
    std::string name = config.model_path.filename().string();
    if (name.empty() || !utf8::is_valid(name)) {
        return template_model_name;
    }
    return name;
}

}  // namespace

LLMImplProcess::LLMImplProcess(process::LLMClient client, rt::WatchSender<LLMState> state)
    : client_(std::move(client)), activity_(std::make_shared<StreamActivity>(std::move(state))) {}

Result<ChoiceStream> LLMImplProcess::stream_prompt(CompletionRequest request) {
    // Running is sent before the client is asked. This begin() needs exactly one end(), which
    // from_result or the stream's destructor supplies.
    activity_->begin();
    return StreamWithReset<StreamingChoice>::from_result(
        process_stream(client_.stream_prompt(std::move(request))), activity_);
}

Result<TextStream> LLMImplProcess::translate_stream(Language from, Language to, std::string text) {
    // Must stay ahead of begin(): returning early after it would leave the count raised with no
    // stream to lower it, and the model would stay Running.
    RZ_TRY(check_translation_target(to));
    activity_->begin();
    return StreamWithReset<std::string>::from_result(
        process_stream(client_.translate_stream(from, to, std::move(text))), activity_);
}

Result<void> LLMImplProcess::close() {
    return add_caller(client_.close());
}

Result<std::string> LLMImplProcess::template_model_name() {
    return add_caller(client_.template_model_name());
}

Result<std::uint64_t> LLMImplProcess::max_context_length() {
    return add_caller(client_.max_context_length());
}

Result<std::optional<std::uint64_t>> LLMImplProcess::token_length(std::string_view text) {
    return add_caller(client_.get_token_length(std::string(text)));
}

Result<std::optional<std::uint64_t>> LLMImplProcess::token_length_with_message(
    std::span<const Message> messages, std::string_view system_prompt, bool think) {
    // Copies the borrowed messages and prompt, so the request does not refer to the caller's
    // buffers.
    return add_caller(client_.get_token_length_with_message(
        std::vector<Message>(messages.begin(), messages.end()), std::string(system_prompt), think));
}

Result<std::unique_ptr<LLMImpl>> new_process(LlamaCppConfig config, std::string template_model_name,
                                             rt::WatchSender<LLMState> state,
                                             process::LLMClientOptions options) {
    // The label is worked out while the configuration and template name are still intact; the
    // initialisation below moves both away.
    auto facade = std::make_unique<LLMImplProcess>(
        process::LLMClient::new_with_model_label(model_label(config, template_model_name),
                                                 std::move(options)),
        std::move(state));
    RZ_TRY(
        facade->client().initialize_llama_cpp(std::move(config), std::move(template_model_name)));
    return facade;
}

}  // namespace razuvod::engine::llm
