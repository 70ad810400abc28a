/*
 * Drains one completion stream into a single string, and turns the length-limit failure alone into
 * an empty result for callers that can go on without an answer.
 */
#include "llm/tasks/prompt_task.hpp"

#include <utility>
#include <variant>

#include "llm/completion_error.hpp"

namespace razuvod::engine::llm::tasks {

Result<std::string> prompt(LLMImpl& llm, CompletionRequest request) {
    ChoiceStream stream = RZ_TRY(llm.stream_prompt(std::move(request)));
    std::string answer;
    while (std::optional<Result<StreamingChoice>> item = stream->next()) {
        if (!*item) {
            return std::unexpected(std::move(item->error()).add_caller());
        }
        StreamingChoice& choice = **item;
        if (auto* text = std::get_if<StreamingChoice::Text>(&choice.value)) {
            answer += text->text;
        } else if (std::holds_alternative<StreamingChoice::ToolCall>(choice.value)) {
            return fail(CompletionError(CompletionError::Kind::ToolCallRequiresLoop));
        } else if (auto* finished = std::get_if<StreamingChoice::Finished>(&choice.value)) {
            // A reason other than a final stop returns its error here, and the text gathered so
            // far is dropped.
            RZ_TRY(ensure_final_answer(finished->reason));
            return answer;
        }
    }
    return fail(CompletionError(CompletionError::Kind::MissingFinishReason));
}

Result<std::optional<std::string>> prompt_unless_cut(LLMImpl& llm, CompletionRequest request) {
    Result<std::string> answer = prompt(llm, std::move(request));
    // Any other failure still comes out as an error below, so none means cut and nothing else.
    if (!answer && is_length_limit(answer.error())) {
        return std::nullopt;
    }
    return RZ_TRY(std::move(answer));
}

}  // namespace razuvod::engine::llm::tasks
