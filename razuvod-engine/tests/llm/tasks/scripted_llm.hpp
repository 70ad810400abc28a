#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/engine_error.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::testing {

// `count` distinct characters from `first` on, so that no cleaning or splitting merges them.
inline std::string run_of(char32_t first, std::size_t count) {
    std::u32string chars;
    for (std::size_t i = 0; i < count; ++i) {
        chars.push_back(first + static_cast<char32_t>(i));
    }
    return utf8::encode(chars);
}

// A facade whose stream and counts the test sets.
class ScriptedLLM final : public LLMImpl {
  public:
    using Counter = std::function<Result<std::optional<std::uint64_t>>(std::string_view)>;
    using PromptCounter = std::function<Result<std::optional<std::uint64_t>>(
        std::span<const Message>, std::string_view)>;

    // One token per character (Unicode scalar value).
    static Result<std::optional<std::uint64_t>> one_per_character(std::string_view text) {
        return utf8::decode(text, utf8::IllFormed::MaximalSubpart).size();
    }

    std::optional<ErrorStack> start_error;
    std::vector<Result<StreamingChoice>> items;
    // How many items the prompt read.
    std::size_t items_read = 0;
    Counter counter = one_per_character;
    // Every text counted, in order.
    std::vector<std::string> counted;
    // The answers of the prompts in order, each streamed as one text and a Stop finish; once
    // they have run out, a prompt reads `items`.
    std::deque<Result<std::string>> answers;
    // The answers, counted from the next one, that end with a Length finish instead: cut by
    // their bound.
    std::deque<bool> cut;
    // The answers are kept within each request's bound as a model would: one longer than its
    // max_new_tokens characters is cut to them and ends with a Length finish.
    bool within_bound = false;
    // Every request started, in order.
    std::vector<CompletionRequest> requests;
    std::uint64_t context_length = 4096;
    // The length of a chat prompt; none by default.
    PromptCounter prompt_counter = [](std::span<const Message>, std::string_view) {
        return Result<std::optional<std::uint64_t>>(std::nullopt);
    };

    Result<ChoiceStream> stream_prompt(CompletionRequest request) override {
        requests.push_back(std::move(request));
        if (start_error) {
            return std::unexpected(*start_error);
        }
        if (!answers.empty()) {
            Result<std::string> answer = std::move(answers.front());
            answers.pop_front();
            bool cut_here = !cut.empty() && cut.front();
            if (!cut.empty()) {
                cut.pop_front();
            }
            if (!answer) {
                return std::unexpected(std::move(answer.error()));
            }
            const LLMParameters& parameters = requests.back().parameter.value_or(LLMParameters{});
            if (within_bound && parameters.max_new_tokens) {
                std::u32string chars = utf8::decode(*answer, utf8::IllFormed::MaximalSubpart);
                if (chars.size() > *parameters.max_new_tokens) {
                    chars.resize(*parameters.max_new_tokens);
                    *answer = utf8::encode(chars);
                    cut_here = true;
                }
            }
            std::vector<StreamingChoice> choices{
                {StreamingChoice::Text{std::move(*answer)}},
                {StreamingChoice::Finished{cut_here ? CompletionFinishReason::Length
                                                    : CompletionFinishReason::Stop}}};
            return pulled_stream<StreamingChoice>(
                [choices = std::move(choices),
                 next = std::size_t{0}]() mutable -> std::optional<Result<StreamingChoice>> {
                    if (next == choices.size()) {
                        return std::nullopt;
                    }
                    return choices[next++];
                });
        }
        return pulled_stream<StreamingChoice>([this]() -> std::optional<Result<StreamingChoice>> {
            if (items_read == items.size()) {
                return std::nullopt;
            }
            return items[items_read++];
        });
    }
    Result<TextStream> translate_stream(Language, Language, std::string) override {
        return fail(EngineError::not_available("translation"));
    }
    Result<void> close() override { return {}; }
    Result<std::string> template_model_name() override { return std::string("scripted"); }
    Result<std::uint64_t> max_context_length() override { return context_length; }
    Result<std::optional<std::uint64_t>> token_length(std::string_view text) override {
        counted.emplace_back(text);
        return counter(text);
    }
    Result<std::optional<std::uint64_t>> token_length_with_message(
        std::span<const Message> messages, std::string_view system_prompt, bool) override {
        return prompt_counter(messages, system_prompt);
    }
};

}  // namespace razuvod::engine::llm::testing
