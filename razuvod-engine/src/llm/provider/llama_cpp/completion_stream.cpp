/*
 * Pulls the events of one request and turns each into completion items on a queue. next() empties
 * the queue before it asks the inner stream for more, so one event can serve several calls.
 * Thinking text goes out as deltas and is also gathered into a whole block, while answer text
 * passes through the tool decoder when there is one. Once ended_ is set the inner stream is not
 * called again, but items already queued still go out.
 */
#include "llm/provider/llama_cpp/completion_stream.hpp"

#include "llm/completion_error.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"

namespace razuvod::engine::llm {

Result<CompletionStream> CompletionStream::create(LlamaCppParameter family,
                                                  CompletionRequest request,
                                                  const StartGeneration& start) {
    // Has to run before the request is moved into `start`.
    std::optional<ToolConfig> config = RZ_TRY(prepare_request(family, request));
    std::optional<ToolStreamDecoder> decoder;
    if (config) {
        // Called for its error alone: a failure here ends create before the request is queued.
        RZ_TRY(tool_codec(family));
        decoder.emplace(std::move(*config), family);
    }
    GenerationStream inner = RZ_TRY(start(std::move(request)));
    return CompletionStream(std::move(inner), std::move(decoder));
}

std::optional<Result<StreamingChoice>> CompletionStream::next() {
    // An event may queue nothing, as when the decoder returns no items, so this goes on until
    // there is an item or the stream has ended.
    while (pending_.empty() && !ended_) {
        std::optional<GenerationItem> item = inner_();
        if (!item) {
            // An inner stream that runs dry without a Finished event counts as an error, not as a
            // normal end.
            end_with(fail(CompletionError(CompletionError::Kind::MissingFinishReason)).error());
            break;
        }
        take(std::move(*item));
    }
    if (pending_.empty()) {
        return std::nullopt;
    }
    Result<StreamingChoice> front = std::move(pending_.front());
    pending_.pop_front();
    return front;
}

void CompletionStream::take(GenerationItem item) {
    if (!item) {
        end_with(add_caller(std::move(item)).error());
        return;
    }
    if (auto* generation = std::get_if<LLMGeneration>(&item->value)) {
        take_generation(std::move(*generation));
    } else {
        take_finished(std::get<LLMGenerationEvent::Finished>(item->value).reason);
    }
}

void CompletionStream::take_generation(LLMGeneration generation) {
    if (generation.is_thinking) {
        // The first id seen names the whole block; later pieces do not replace it.
        if (!reasoning_id_) {
            reasoning_id_ = generation.reasoning_id;
        }
        // Has to come before the move below, which gives the text away.
        reasoning_ += generation.text;
        pending_.push_back(StreamingChoice{
            StreamingChoice::ReasoningDelta{generation.reasoning_id, std::move(generation.text)}});
        return;
    }
    // Answer text ends the block, so the whole reasoning item is queued ahead of that text.
    close_reasoning();
    if (!decoder_) {
        pending_.push_back(StreamingChoice{StreamingChoice::Text{std::move(generation.text)}});
        return;
    }
    auto items = add_caller(decoder_->push(generation.text));
    if (!items) {
        end_with(std::move(items.error()));
        return;
    }
    for (StreamingChoice& choice : *items) {
        pending_.push_back(std::move(choice));
    }
}

void CompletionStream::take_finished(CompletionFinishReason reason) {
    close_reasoning();
    ended_ = true;
    if (!decoder_) {
        pending_.push_back(StreamingChoice{StreamingChoice::Finished{reason}});
        return;
    }
    // Finishing consumes the decoder, which works because ended_ keeps further events from
    // reaching it.
    auto items = add_caller(std::move(*decoder_).finish(reason));
    if (!items) {
        pending_.push_back(std::unexpected(std::move(items.error())));
        return;
    }
    for (StreamingChoice& choice : *items) {
        pending_.push_back(std::move(choice));
    }
}

void CompletionStream::close_reasoning() {
    if (reasoning_.empty()) {
        return;
    }
    // The exchanges clear both the id and the text, so a later thinking block starts afresh.
    pending_.push_back(StreamingChoice{StreamingChoice::Reasoning{
        std::exchange(reasoning_id_, std::nullopt), std::exchange(reasoning_, {})}});
}

void CompletionStream::end_with(ErrorStack error) {
    pending_.push_back(std::unexpected(std::move(error)));
    ended_ = true;
}

}  // namespace razuvod::engine::llm
