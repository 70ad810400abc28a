/*
 * Corrects transcript text with an LLM and falls back to the cleaned input where an answer can't
 * be used. proofread_default measures the prompt without text, turns the remaining context into a
 * chunk budget and runs the chunks in order, feeding each result to the next as context.
 * proofread_chunk_with_retry cleans a chunk and, unless nothing is left, bounds the answer,
 * prompts, judges length and wording, and prompts at most once more. Errors other than a cut
 * answer end the whole run, so no partial text comes out.
 */
#include "llm/tasks/proofread_task.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "json/tree.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/tasks/log_target.hpp"
#include "llm/tasks/prompt_task.hpp"
#include "llm/tasks/template_prompt.hpp"
#include "llm/tasks/text_split.hpp"
#include "llm/template_context.hpp"
#include "log/log.hpp"
#include "transcript_data/glossary/text_forms.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"
#include "util/text_cleaning/cleaners.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

constexpr std::string_view PROOFREAD_USER = "proofread/transcript_default_user.txt";
constexpr std::string_view PROOFREAD_SYSTEM = "proofread/transcript_default_system.txt";
constexpr std::string_view PROOFREAD_PREFIX = "proofread/transcript_default_assistant_prefix.txt";

// Japanese for "proofreading points", "final proofread text" and "corrected version": headings of
// a commentary rather than transcript text. A hit anywhere in an answer rejects it.
constexpr std::array<std::string_view, 3> NG_WORDS{"校正ポイント", "最終校正文", "修正版"};

// Inputs shorter than this are judged by an upper bound only.
constexpr std::size_t SHORT_INPUT_LIMIT = 10;
constexpr float RETRY_TEMPERATURE = 0.2F;

// Temperature and the token bound stay at their defaults here: proofread_chunk_with_retry sets the
// bound before the first attempt and the temperature only before the second.
LLMParameters proofread_parameters() {
    LLMParameters parameters;
    parameters.repeat_penalty = 1.1F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    return parameters;
}

json::Tree proofread_context(std::optional<std::string_view> previous, std::string_view text) {
    std::optional<std::string> prev_sentence;
    if (previous) {
        prev_sentence.emplace(*previous);
    }
    return build_common_ctx(std::string(text), std::move(prev_sentence));
}

bool begins_with_white_space(std::string_view text) {
    const std::u32string decoded = utf8::decode(text, utf8::IllFormed::MaximalSubpart);
    return !decoded.empty() && utf8::is_white_space(decoded.front());
}

// Empty text counts as blank too, since all_of holds for an empty range.
bool blank(std::string_view text) {
    return std::ranges::all_of(utf8::decode(text, utf8::IllFormed::MaximalSubpart),
                               [](char32_t c) { return utf8::is_white_space(c); });
}

// Within 0.8 to 1.2 times the input's length, in 32-bit floating point.
bool within_bounds(std::size_t input_length, std::size_t answer_length) {
    // An input of 10 characters takes answers of 8 to 12, one of 100 takes answers of 80 to 120.
    const auto n = static_cast<float>(input_length);
    const auto a = static_cast<float>(answer_length);
    return 0.8F * n <= a && a <= 1.2F * n;
}

enum class Verdict { Accept, KeepInput, Retry };

// A cut answer counts as one far too long.
Verdict judge_first_answer(std::size_t input_length, const std::optional<std::string>& cut_or) {
    if (!cut_or) {
        // Short inputs never get a second attempt: a cut answer leaves the input in place at once.
        return input_length < SHORT_INPUT_LIMIT ? Verdict::KeepInput : Verdict::Retry;
    }
    const std::string& answer = *cut_or;
    // A marker phrase settles the case without a retry, whatever the length; only a long input
    // with a stray length or a cut answer is asked again.
    if (contains_ng_word(answer)) {
        return Verdict::KeepInput;
    }
    const std::size_t answer_length = character_count(answer);
    if (input_length < SHORT_INPUT_LIMIT) {
        // For 4 characters an answer of 8 passes and one of 9 keeps the input. The usual range
        // would be too tight here, since one added mark already makes 5, above 1.2 times 4.
        const bool too_long =
            2.0F * static_cast<float>(input_length) < static_cast<float>(answer_length);
        return too_long ? Verdict::KeepInput : Verdict::Accept;
    }
    return within_bounds(input_length, answer_length) ? Verdict::Accept : Verdict::Retry;
}

// The answer's bound: proportional to the chunk's tokens, or to its bytes when the model gives
// no count (no token is shorter than a byte).
Result<std::uint32_t> answer_bound(LLMImpl& llm, std::string_view cleaned) {
    const std::optional<std::uint64_t> tokens = RZ_TRY(llm.token_length(cleaned));
    return rewrite_max_new_tokens(tokens.value_or(cleaned.size()));
}

// One attempt: the prompt built afresh, framed by pauses. None when the answer was cut by its
// bound.
Result<std::optional<std::string>> attempt(LLMImpl& llm, const rt::Clock& clock,
                                           std::string_view cleaned,
                                           std::optional<std::string_view> context,
                                           const std::optional<std::string>& prefix,
                                           LLMParameters parameters, std::string_view message,
                                           std::string_view feature) {
    pause(clock);
    RZ_TRACE(LLM_TASKS_LOG_TARGET,
             log::Fields({{"feature", feature}, {"restrict_han_to_cp932", true}}), "{}", message);
    CompletionRequest request;
    request.messages = RZ_TRY(get_message_for_proofread_default(llm, cleaned, context));
    request.system_prompt = RZ_TRY(get_system_prompt_for_proofread_default(llm));
    request.assistant_prefix = prefix;
    request.parameter = std::move(parameters);
    std::optional<std::string> answer = RZ_TRY(prompt_unless_cut(llm, std::move(request)));
    pause(clock);
    if (!answer) {
        RZ_WARN(LLM_TASKS_LOG_TARGET, log::Fields({{"feature", feature}}),
                "Proofreading answer reached its token bound; it is not used");
    }
    return answer;
}

}  // namespace

std::uint64_t proofread_chunk_budget(std::uint64_t room) {
    // Splitting off the remainder gives the floor of room * 5 / 11 without the product overflowing
    // 64 bits. Room 100 gives 9 * 5 + 1 * 5 / 11 = 45, and 45 plus 1.2 times 45 is 99; the cap is
    // reached at room 36045.
    return std::min(room / 11 * 5 + room % 11 * 5 / 11, PROOFREAD_BUDGET_CAP);
}

bool contains_ng_word(std::string_view text) {
    const std::u32string lowered =
        to_lower_text(utf8::decode(text, utf8::IllFormed::MaximalSubpart));
    for (std::string_view word : NG_WORDS) {
        const std::u32string lowered_word =
            to_lower_text(utf8::decode(word, utf8::IllFormed::MaximalSubpart));
        // find reports an empty needle at position 0, so an empty phrase would reject every answer
        // without this test.
        if (!lowered_word.empty() && lowered.find(lowered_word) != std::u32string::npos) {
            return true;
        }
    }
    return false;
}

Result<std::vector<Message>> build_proofread_user_message(std::string_view model,
                                                          std::optional<std::string_view> previous,
                                                          std::string_view text) {
    std::string rendered =
        RZ_TRY(render_named_template(model, PROOFREAD_USER, proofread_context(previous, text)));
    return std::vector<Message>{Message::user(std::move(rendered))};
}

Result<std::vector<Message>> get_message_for_proofread_default(
    LLMImpl& llm, std::string_view text, std::optional<std::string_view> previous) {
    const std::string model = RZ_TRY(llm.template_model_name());
    return RZ_TRY(build_proofread_user_message(model, previous, text));
}

Result<std::string> get_system_prompt_for_proofread_default(LLMImpl& llm) {
    const std::string model = RZ_TRY(llm.template_model_name());
    return RZ_TRY(read_template(model, PROOFREAD_SYSTEM));
}

Result<ProofreadText> proofread_chunk_with_retry(LLMImpl& llm, const rt::Clock& clock,
                                                 std::string_view text,
                                                 std::optional<std::string_view> previous) {
    RZ_TRACE(LLM_TASKS_LOG_TARGET, "proofread_chunk_with_retry");
    // Everything below works on the cleaned text: the length, the bound, the prompt and the
    // fallback all refer to it, not to the raw chunk.
    std::string cleaned = clean_for_llm_proofread_input(text);
    if (blank(cleaned)) {
        return ProofreadText{};
    }
    const std::optional<std::string> context = clean_for_llm_proofread_prev(previous, cleaned);
    const std::string model = RZ_TRY(llm.template_model_name());
    std::optional<std::string> prefix =
        render_assistant_prefix(model, PROOFREAD_PREFIX, proofread_context(context, cleaned));
    // When no prefix comes from the template, the answer is opened with the context itself, if
    // there is one.
    if (!prefix) {
        prefix = context;
    }
    const std::size_t n = character_count(cleaned);
    LLMParameters parameters = proofread_parameters();
    // Both attempts share this bound; the first takes a copy of the parameters so that the retry
    // can change the temperature and reuse the rest.
    parameters.max_new_tokens = RZ_TRY(answer_bound(llm, cleaned));

    std::optional<std::string> answer =
        RZ_TRY(attempt(llm, clock, cleaned, context, prefix, parameters, "LLM prompt (proofread)",
                       "proofread_chunk_with_retry:first"));
    switch (judge_first_answer(n, answer)) {
        case Verdict::Accept:
            return ProofreadText{.text = std::move(*answer)};
        case Verdict::KeepInput:
            return ProofreadText{
                .text = std::move(cleaned), .answers_cut = !answer, .kept_input = true};
        case Verdict::Retry:
            break;
    }

    parameters.temperature = RETRY_TEMPERATURE;
    std::optional<std::string> retried =
        RZ_TRY(attempt(llm, clock, cleaned, context, prefix, std::move(parameters),
                       "LLM prompt (proofread retry)", "proofread_chunk_with_retry:retry"));
    // The second answer faces the 0.8 to 1.2 range without a short-input case, because inputs
    // under 10 characters never reach a retry. The absent answer must be caught first, as the
    // later tests dereference it.
    if (!retried || contains_ng_word(*retried) || !within_bounds(n, character_count(*retried))) {
        return ProofreadText{
            .text = std::move(cleaned), .answers_cut = !retried, .kept_input = true};
    }
    return ProofreadText{.text = std::move(*retried)};
}

Result<ProofreadText> proofread_default(LLMImpl& llm, const rt::Clock& clock,
                                        std::span<const std::string> texts) {
    const std::vector<Message> messages =
        RZ_TRY(get_message_for_proofread_default(llm, "", std::nullopt));
    const std::string system = RZ_TRY(get_system_prompt_for_proofread_default(llm));
    const std::optional<std::uint64_t> prompt_length =
        RZ_TRY(llm.token_length_with_message(messages, system, false));
    const std::uint64_t max_context = RZ_TRY(llm.max_context_length());
    RZ_TRACE(LLM_TASKS_LOG_TARGET, "Proofreading. Max context length: {}, Token length: {}",
             max_context,
             prompt_length ? fmt::format("Some({})", *prompt_length) : std::string("None"));

    // Without a count no room can be worked out, so nothing is split or refused here.
    if (!prompt_length) {
        std::string all;
        for (const std::string& text : texts) {
            all += text;
        }
        return RZ_TRY(proofread_chunk_with_retry(llm, clock, all, std::nullopt));
    }
    // The comparison keeps the unsigned subtraction from wrapping when the prompt alone fills the
    // context.
    const std::uint64_t room = max_context > *prompt_length ? max_context - *prompt_length : 0;
    if (room < MIN_PROOFREAD_ROOM) {
        return fail(EngineError::context_too_small());
    }
    const std::vector<std::string> chunks =
        RZ_TRY(split_text(llm, texts, "", proofread_chunk_budget(room)));
    ProofreadText output;
    // Starts true only when there are chunks and is then ANDed, so a single accepted answer clears
    // it; answers_cut is ORed, so a single cut sets it.
    output.kept_input = !chunks.empty();
    std::optional<std::string> previous;
    for (const std::string& chunk : chunks) {
        ProofreadText result = RZ_TRY(proofread_chunk_with_retry(llm, clock, chunk, previous));
        // Cleaning trims the chunk; the seam keeps its space.
        if (!output.text.empty() && !result.text.empty() && begins_with_white_space(chunk)) {
            // After "Hello." the chunk " World." is trimmed to "World.", and this puts the space
            // back.
            output.text += ' ';
        }
        output.text += result.text;
        output.answers_cut = output.answers_cut || result.answers_cut;
        output.kept_input = output.kept_input && result.kept_input;
        // Moved only after the text was appended above; the next chunk sees the accepted or kept
        // text, not the raw chunk.
        previous = std::move(result.text);
    }
    return output;
}

}  // namespace razuvod::engine::llm::tasks
