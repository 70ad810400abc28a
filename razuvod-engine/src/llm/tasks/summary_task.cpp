/*
 * Summarises transcript texts with an LLM within its context length. The cost of the empty prompt
 * is measured first and decides how much text one prompt may take; longer input is split, each
 * part summarised and the results merged with a second set of templates. summarize_one answers a
 * cut by splitting its text once, and the merge never calls back into it, so the two can't
 * recurse. A Measure belongs to one set of templates: the merge takes its own instead of reusing
 * the summary's. The first error ends the whole call.
 */
#include "llm/tasks/summary_task.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "json/tree.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/completion_error.hpp"
#include "llm/tasks/log_target.hpp"
#include "llm/tasks/prompt_task.hpp"
#include "llm/tasks/template_prompt.hpp"
#include "llm/tasks/text_split.hpp"
#include "llm/template_context.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

constexpr std::string_view SUMMARY_USER = "summary/transcript_default_user.txt";
constexpr std::string_view SUMMARY_SYSTEM = "summary/transcript_default_system.txt";
constexpr std::string_view SUMMARY_PREFIX = "summary/transcript_default_assistant_prefix.txt";
constexpr std::string_view MERGE_USER = "summary/multiple_default_user.txt";
constexpr std::string_view MERGE_SYSTEM = "summary/multiple_default_system.txt";
constexpr std::string_view MERGE_PREFIX = "summary/multiple_default_assistant_prefix.txt";

// Shared by the merge split, the final join and the token estimate, so that all three separate
// summaries alike.
constexpr std::string_view SUMMARY_SEPARATOR = "\n\n";

LLMParameters summary_parameters(std::uint32_t max_new_tokens) {
    LLMParameters parameters;
    parameters.repeat_penalty = 1.2F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    parameters.max_new_tokens = max_new_tokens;
    return parameters;
}

Result<std::string> render(LLMImpl& llm, std::string_view name, std::string_view text) {
    const std::string model = RZ_TRY(llm.template_model_name());
    return RZ_TRY(render_named_template(model, name, build_common_ctx(std::string(text), {})));
}

// A failure to get the model name is an error, while a missing prefix is an ordinary empty value
// the request can carry.
Result<std::optional<std::string>> assistant_prefix(LLMImpl& llm, std::string_view name,
                                                    std::string_view text) {
    const std::string model = RZ_TRY(llm.template_model_name());
    return render_assistant_prefix(model, name, build_common_ctx(std::string(text), {}));
}

// Some(n) or None, as the trace lines show an optional count.
std::string shown(std::optional<std::uint64_t> count) {
    return count ? fmt::format("Some({})", *count) : std::string("None");
}

struct Measure {
    std::uint64_t max_context = 0;
    std::optional<std::uint64_t> overhead;

    // The context left beside the prompt: all of it when the prompt has no count.
    std::uint64_t room() const {
        if (!overhead) {
            return max_context;
        }
        // A prompt as long as the context or longer leaves 0; the plain unsigned subtraction would
        // wrap to a huge room.
        return max_context > *overhead ? max_context - *overhead : 0;
    }
};

Result<Measure> measure_summary(LLMImpl& llm) {
    // Rendered with an empty text, so that overhead holds what the templates cost by themselves.
    const Message message = RZ_TRY(get_message_for_summary_default(llm, ""));
    const std::string system = RZ_TRY(get_system_prompt_for_summary_default(llm, ""));
    Measure measure;
    measure.overhead = RZ_TRY(llm.token_length_with_message({&message, 1}, system, false));
    measure.max_context = RZ_TRY(llm.max_context_length());
    return measure;
}

// The merge templates have a length of their own, so a summary's measure would give the wrong room
// for a merge.
Result<Measure> measure_merge(LLMImpl& llm) {
    const Message message = RZ_TRY(get_message_for_multiple_summaries_default(llm, ""));
    const std::string system = RZ_TRY(get_system_prompt_for_summary_multiple_default(llm, ""));
    Measure measure;
    measure.overhead = RZ_TRY(llm.token_length_with_message({&message, 1}, system, false));
    measure.max_context = RZ_TRY(llm.max_context_length());
    return measure;
}

// The templates of one kind of summary prompt and the trace line that announces it.
struct SummaryPrompt {
    // All five are string views filled by position below, so swapping two fields would still
    // compile and send the wrong template or label.
    std::string_view user;
    std::string_view system;
    std::string_view prefix;
    std::string_view feature;
    std::string_view trace;
};

constexpr SummaryPrompt SUMMARY_PROMPT{SUMMARY_USER, SUMMARY_SYSTEM, SUMMARY_PREFIX,
                                       "summarize_default", "LLM prompt (summary)"};
constexpr SummaryPrompt MERGE_PROMPT{MERGE_USER, MERGE_SYSTEM, MERGE_PREFIX,
                                     "summarize_multiple_default", "LLM prompt (summary multiple)"};

// The tokens of a text; its bytes when the model gives no count (no token is shorter).
Result<std::uint64_t> text_tokens(LLMImpl& llm, std::string_view text) {
    const std::optional<std::uint64_t> tokens = RZ_TRY(llm.token_length(text));
    return tokens.value_or(text.size());
}

// One summary prompt over `text`, with a pause before and after it; its answer bounded by the
// text's tokens and the room `measure` says its prompt leaves. None when the answer was cut.
Result<std::optional<std::string>> run_summary_prompt(LLMImpl& llm, const rt::Clock& clock,
                                                      const SummaryPrompt& kind,
                                                      const Measure& measure,
                                                      std::string_view text) {
    const std::uint64_t input = RZ_TRY(text_tokens(llm, text));
    // An uncounted prompt adds 0 here, and an input the model can't count adds its bytes. With a
    // context of 4096, an overhead of 200 and an input of 1500, 2396 tokens are left for the
    // answer.
    const std::uint64_t prompt_tokens = measure.overhead.value_or(0) + input;
    const std::uint64_t room_left =
        measure.max_context > prompt_tokens ? measure.max_context - prompt_tokens : 0;
    pause(clock);
    std::optional<std::string> prefix = RZ_TRY(assistant_prefix(llm, kind.prefix, text));
    RZ_TRACE(LLM_TASKS_LOG_TARGET,
             log::Fields({{"feature", kind.feature}, {"restrict_han_to_cp932", true}}), "{}",
             kind.trace);
    CompletionRequest request;
    request.parameter = summary_parameters(summary_max_new_tokens(input, room_left));
    request.messages.push_back(Message::user(RZ_TRY(render(llm, kind.user, text))));
    request.system_prompt = RZ_TRY(render(llm, kind.system, text));
    request.assistant_prefix = std::move(prefix);
    std::optional<std::string> answer = RZ_TRY(prompt_unless_cut(llm, std::move(request)));
    pause(clock);
    // A cut is only logged here, since the callers differ: summarize_one splits the text,
    // summary_prompt_or_cut turns the cut into an error.
    if (!answer) {
        RZ_WARN(LLM_TASKS_LOG_TARGET, log::Fields({{"feature", kind.feature}}),
                "Summary answer reached its token bound; it is not used");
    }
    return answer;
}

// The unexpected value converts to a Result of any value type, so functions with different results
// can return it.
std::unexpected<ErrorStack> cut_answer() {
    return fail(CompletionError(CompletionError::Kind::LengthLimit));
}

// As run_summary_prompt; a cut answer fails with LengthLimit.
Result<std::string> summary_prompt_or_cut(LLMImpl& llm, const rt::Clock& clock,
                                          const SummaryPrompt& kind, const Measure& measure,
                                          std::string_view text) {
    std::optional<std::string> answer = RZ_TRY(run_summary_prompt(llm, clock, kind, measure, text));
    if (!answer) {
        return cut_answer();
    }
    return std::move(*answer);
}

std::string joined(std::span<const std::string> texts, std::string_view separator) {
    return fmt::format("{}", fmt::join(texts, separator));
}

// The summary of one text. An answer cut by its bound is made again from the text cut in two
// halves by tokens, which gives each a bound of its own and more room beside it; their summaries
// are merged. A half that is cut too (or a text too short to halve) gives the summary up with
// LengthLimit.
Result<std::string> summarize_one(LLMImpl& llm, const rt::Clock& clock, const Measure& measure,
                                  std::string_view text) {
    std::optional<std::string> whole =
        RZ_TRY(run_summary_prompt(llm, clock, SUMMARY_PROMPT, measure, text));
    if (whole) {
        return std::move(*whole);
    }
    // Counted again because run_summary_prompt doesn't hand its count back.
    const std::uint64_t tokens = RZ_TRY(text_tokens(llm, text));
    const std::string input(text);
    // Half plus one lets an odd count fit two parts: 101 tokens give a budget of 51, enough for 51
    // and 50. It also keeps the budget above 0 for a single token.
    const std::vector<std::string> halves =
        RZ_TRY(split_text(llm, std::span(&input, 1), "", tokens / 2 + 1));
    // A text that stays whole would meet the same bound again, so it isn't prompted a second time.
    if (halves.size() < 2) {
        return cut_answer();
    }
    RZ_DEBUG(LLM_TASKS_LOG_TARGET, "Summarizing the input again in {} parts", halves.size());
    std::vector<std::string> summaries;
    summaries.reserve(halves.size());
    // The halves go through summary_prompt_or_cut and not summarize_one, which limits the
    // splitting to one level.
    for (const std::string& half : halves) {
        summaries.push_back(
            RZ_TRY(summary_prompt_or_cut(llm, clock, SUMMARY_PROMPT, measure, half)));
    }
    return RZ_TRY(summarize_multiple_default(llm, clock, std::move(summaries)));
}

}  // namespace

std::uint64_t summary_input_budget(std::uint64_t room) {
    // Taking the remainder apart gives the floor of room * 3 / 4 without overflow in the product.
    // Room 103 gives 25 * 3 + 3 * 3 / 4 = 77; the cap is reached at room 21846.
    return std::min(room / 4 * 3 + room % 4 * 3 / 4, SUMMARY_BUDGET_CAP);
}

Result<Message> get_message_for_summary_default(LLMImpl& llm, std::string_view text) {
    return Message::user(RZ_TRY(render(llm, SUMMARY_USER, text)));
}

Result<std::string> get_system_prompt_for_summary_default(LLMImpl& llm, std::string_view text) {
    return RZ_TRY(render(llm, SUMMARY_SYSTEM, text));
}

Result<Message> get_message_for_multiple_summaries_default(LLMImpl& llm, std::string_view text) {
    return Message::user(RZ_TRY(render(llm, MERGE_USER, text)));
}

Result<std::string> get_system_prompt_for_summary_multiple_default(LLMImpl& llm,
                                                                   std::string_view text) {
    return RZ_TRY(render(llm, MERGE_SYSTEM, text));
}

// Makes no room check and no split in advance: the text goes into one prompt whatever its length,
// and only a cut answer divides it.
Result<std::string> create_summary_default(LLMImpl& llm, const rt::Clock& clock,
                                           std::string_view text) {
    return summarize_one(llm, clock, RZ_TRY(measure_summary(llm)), text);
}

Result<std::string> summarize_default(LLMImpl& llm, const rt::Clock& clock,
                                      std::span<const std::string> texts) {
    const Measure measure = RZ_TRY(measure_summary(llm));
    RZ_TRACE(LLM_TASKS_LOG_TARGET, "Summarizing. Max context length: {}, Token length: {}",
             measure.max_context, shown(measure.overhead));
    // Without a count the room isn't known, so the check and the split below are passed over; a
    // cut answer can still divide the text.
    if (!measure.overhead) {
        return RZ_TRY(summarize_one(llm, clock, measure, joined(texts, "")));
    }
    const std::uint64_t room = measure.room();
    // This also keeps the split budget at 75 or more, as room 100 gives 25 * 3.
    if (room < MIN_SUMMARY_ROOM) {
        return fail(EngineError::context_too_small());
    }
    const std::vector<std::string> parts =
        RZ_TRY(split_text(llm, texts, "", summary_input_budget(room)));
    if (parts.size() >= 2) {
        RZ_DEBUG(LLM_TASKS_LOG_TARGET,
                 "Texts to summarize are too long, splitting into multiple parts.");
    }
    std::vector<std::string> summaries;
    summaries.reserve(parts.size());
    for (const std::string& part : parts) {
        // A part whose answer is cut is halved and merged within this call, so each part still
        // yields exactly one summary.
        summaries.push_back(RZ_TRY(summarize_one(llm, clock, measure, part)));
    }
    // A lone summary returns before the merge, whose own room check could otherwise fail a
    // finished result.
    if (summaries.size() == 1) {
        return std::move(summaries.front());
    }
    RZ_DEBUG(LLM_TASKS_LOG_TARGET, "Texts to summarize are too long, summarizing multiple parts.");
    return RZ_TRY(summarize_multiple_default(llm, clock, std::move(summaries)));
}

Result<std::string> summarize_multiple_default(LLMImpl& llm, const rt::Clock& clock,
                                               std::vector<std::string> summaries) {
    const Measure measure = RZ_TRY(measure_merge(llm));
    const std::uint64_t room = measure.room();
    const std::uint64_t budget = summary_input_budget(room);
    RZ_TRACE(LLM_TASKS_LOG_TARGET, "Summarizing multiple. Max context length: {}, Token length: {}",
             budget, shown(measure.overhead));
    if (room < MIN_SUMMARY_ROOM) {
        return fail(EngineError::context_too_small());
    }
    std::size_t previous_pass = 0;
    while (summaries.size() >= 2) {
        const std::vector<std::string> parts =
            RZ_TRY(split_text(llm, summaries, SUMMARY_SEPARATOR, budget));
        std::vector<std::string> merged;
        merged.reserve(parts.size());
        // A single cut part fails the whole merge; the texts merged so far are dropped.
        for (const std::string& part : parts) {
            merged.push_back(
                RZ_TRY(summary_prompt_or_cut(llm, clock, MERGE_PROMPT, measure, part)));
        }
        summaries = std::move(merged);
        if (summaries.size() <= previous_pass) {
            break;
        }
        previous_pass = summaries.size();
    }
    return joined(summaries, SUMMARY_SEPARATOR);
}

Result<std::optional<std::uint64_t>> multiple_summary_input_token_budget(LLMImpl& llm) {
    // Room 0 and room 1 both come to 0 and so to no budget (1 * 3 / 4 is 0), while room 2 gives 1.
    // A caller can thus get a budget for a room that summarize_multiple_default refuses as below
    // MIN_SUMMARY_ROOM.
    const std::uint64_t budget = summary_input_budget(RZ_TRY(measure_merge(llm)).room());
    if (budget == 0) {
        return std::nullopt;
    }
    return budget;
}

Result<std::optional<std::uint64_t>> estimate_multiple_summary_input_tokens(
    LLMImpl& llm, std::span<const std::string> summaries) {
    // Both prompts are rendered with the full joined text, so the count is that of a merge sent as
    // one prompt, with no split and no check against the context.
    const std::string text = joined(summaries, SUMMARY_SEPARATOR);
    const Message message = RZ_TRY(get_message_for_multiple_summaries_default(llm, text));
    const std::string system = RZ_TRY(get_system_prompt_for_summary_multiple_default(llm, text));
    return RZ_TRY(llm.token_length_with_message({&message, 1}, system, false));
}

}  // namespace razuvod::engine::llm::tasks
