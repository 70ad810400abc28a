/*
 * Asks the model which glossary term fits a recognised span and turns its free-form answer into a
 * replacement text. select_best_match_term_internal pauses, builds the user message and system
 * prompt from templates, sends them, pauses again and hands the answer to parse_selected_term.
 * That function looks for a single contained surface first and compares edit distances otherwise.
 * The match's text and positions pass through unchanged, and an undecided answer selects the
 * matched text. Lengths and distances count Unicode scalar values, not bytes.
 */
#include "llm/tasks/term_choice.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "json/tree.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/tasks/log_target.hpp"
#include "llm/tasks/prompt_task.hpp"
#include "llm/tasks/template_prompt.hpp"
#include "log/log.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

constexpr std::string_view TERM_USER = "select_best_match_term/default_user.txt";
constexpr std::string_view TERM_SYSTEM = "select_best_match_term/default_system.txt";

// The share of the longer text that an answer may differ from the best candidate by.
constexpr float DISTANCE_FACTOR = 0.3F;

LLMParameters term_parameters() {
    LLMParameters parameters;
    parameters.temperature = 0.0F;
    parameters.top_p = 0.7F;
    parameters.top_k = 40;
    parameters.repeat_penalty = 1.1F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    parameters.max_new_tokens = TERM_CHOICE_MAX_NEW_TOKENS;
    return parameters;
}

std::u32string characters(std::string_view text) {
    return utf8::decode(text, utf8::IllFormed::MaximalSubpart);
}

// Returns a view into `text`, which must outlive it. `end` moves past each character that is not
// white space, so inner spaces stay: for "  a b " begin is 2 and end is 5, giving "a b". Text of
// white space only leaves both at 0 and gives an empty view.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        if (!utf8::is_white_space(c.value)) {
            if (!seen) {
                begin = pos;
                seen = true;
            }
            end = pos + c.length;
        }
        pos += c.length;
    }
    return text.substr(begin, end - begin);
}

json::Tree term_context(std::string_view text, const GlossaryMatch& match) {
    json::Tree surfaces = json::Tree::array();
    for (const GlossaryTerm& term : match.terms) {
        surfaces.push_back(term.surface);
    }
    json::Tree match_object = json::Tree::object();
    match_object["index"] = 0;
    match_object["start"] = match.start;
    match_object["end"] = match.end;
    match_object["matched_text"] = match.text;
    match_object["surfaces"] = std::move(surfaces);
    // The key is present even without candidates, as the empty text, because terms[0] must not be
    // read from an empty list.
    match_object["primary_surface"] = match.terms.empty() ? std::string() : match.terms[0].surface;
    json::Tree context = json::Tree::object();
    context["text"] = std::string(text);
    context["match"] = std::move(match_object);
    return context;
}

}  // namespace

std::size_t levenshtein_distance(std::string_view a, std::string_view b) {
    const std::u32string left = characters(a);
    const std::u32string right = characters(b);
    const std::size_t width = right.size() + 1;
    // One row per prefix of `left` and one column per prefix of `right`, stored row after row.
    // Cell (i, j) holds the distance between the first i and the first j characters, so the extra
    // row and column stand for the empty prefixes.
    std::vector<std::size_t> table((left.size() + 1) * width);
    // Building j characters from nothing takes j insertions. Column 0 likewise holds i deletions,
    // so an empty text on either side yields the other's length.
    for (std::size_t j = 0; j < width; ++j) {
        table[j] = j;
    }
    for (std::size_t i = 1; i <= left.size(); ++i) {
        table[i * width] = i;
        for (std::size_t j = 1; j < width; ++j) {
            // The three neighbours read here are already filled, because rows run downwards and
            // columns to the right. For "cat" and "cart" the matching c, a and t cost 0 and the
            // inserted r costs 1, so the last cell is 1.
            const std::size_t substitution =
                table[(i - 1) * width + j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
            const std::size_t deletion = table[(i - 1) * width + j] + 1;
            const std::size_t insertion = table[i * width + j - 1] + 1;
            table[i * width + j] = std::min({substitution, deletion, insertion});
        }
    }
    return table.back();
}

SelectedTerm parse_selected_term(std::string_view answer, const GlossaryMatch& match) {
    // Starts as "keep the matched text", so the paths below only have to change selected_text when
    // a candidate wins.
    SelectedTerm selected{match.text, match.text, match.start, match.end};
    if (match.terms.empty()) {
        return selected;
    }
    const std::string_view t = trimmed(answer);
    const GlossaryTerm* contained = nullptr;
    std::size_t contained_count = 0;
    for (const GlossaryTerm& term : match.terms) {
        if (t.find(term.surface) != std::string_view::npos) {
            contained = &term;
            ++contained_count;
        }
    }
    // Containment decides only when it is unambiguous. With the surfaces "net" and "network", the
    // answer "network" contains both, so the count is 2 and the edit distance decides: 0 for
    // "network" against 4 for "net".
    if (contained_count == 1) {
        selected.selected_text = contained->surface;
        return selected;
    }
    const GlossaryTerm* best = nullptr;
    std::size_t best_distance = 0;
    for (const GlossaryTerm& term : match.terms) {
        const std::size_t distance = levenshtein_distance(t, term.surface);
        // The strict comparison keeps the earlier candidate on a tie, so the order of match.terms
        // matters. `best` is set after the loop, since an empty list has already returned.
        if (best == nullptr || distance < best_distance) {
            best = &term;
            best_distance = distance;
        }
    }
    // Logged before the limit is applied, so a rejected candidate and its distance show up too.
    RZ_TRACE(LLM_TASKS_LOG_TARGET,
             "parse_selected_term: LLM answer '{}', best match '{}', distance {}", t, best->surface,
             best_distance);
    const std::size_t longer =
        std::max(characters(match.text).size(), characters(best->surface).size());
    // The conversion drops the fraction. A matched text of 4 characters and a candidate of 5 give
    // 0.3 * 5 = 1.5, so the limit is 1: one edit is accepted, two are not. At 3 characters or
    // fewer the limit is 0 and only an exact answer passes.
    const auto limit = static_cast<std::size_t>(DISTANCE_FACTOR * static_cast<float>(longer));
    if (best_distance <= limit) {
        selected.selected_text = best->surface;
    }
    return selected;
}

Result<std::vector<Message>> build_select_best_match_term_user_message(std::string_view model,
                                                                       std::string_view text,
                                                                       const GlossaryMatch& match) {
    std::string rendered =
        RZ_TRY(render_named_template(model, TERM_USER, term_context(text, match)));
    return std::vector<Message>{Message::user(std::move(rendered))};
}

Result<std::vector<Message>> get_message_for_select_best_match_term(LLMImpl& llm,
                                                                    std::string_view text,
                                                                    const GlossaryMatch& match) {
    const std::string model = RZ_TRY(llm.template_model_name());
    return RZ_TRY(build_select_best_match_term_user_message(model, text, match));
}

Result<std::string> get_system_prompt_for_select_best_match_term(LLMImpl& llm) {
    const std::string model = RZ_TRY(llm.template_model_name());
    return RZ_TRY(read_template(model, TERM_SYSTEM));
}

Result<SelectedTerm> select_best_match_term_internal(LLMImpl& llm, const rt::Clock& clock,
                                                     std::string_view text,
                                                     const GlossaryMatch& match) {
    RZ_TRACE(LLM_TASKS_LOG_TARGET, "select_best_match_term_internal");
    pause(clock);
    // The logged flag repeats the literal set in term_parameters, so the two must be changed
    // together for the log to match the request.
    RZ_TRACE(LLM_TASKS_LOG_TARGET,
             log::Fields({{"feature", "select_best_match_term"}, {"restrict_han_to_cp932", true}}),
             "LLM prompt (select best match term)");
    CompletionRequest request;
    // Both texts are prepared before the model is prompted, so a template error returns without
    // sending a request.
    request.messages = RZ_TRY(get_message_for_select_best_match_term(llm, text, match));
    request.system_prompt = RZ_TRY(get_system_prompt_for_select_best_match_term(llm));
    request.parameter = term_parameters();
    const std::optional<std::string> answer = RZ_TRY(prompt_unless_cut(llm, std::move(request)));
    pause(clock);
    if (!answer) {
        // An answer that never ended names no term: the text stays as it was heard.
        return SelectedTerm{match.text, match.text, match.start, match.end};
    }
    return parse_selected_term(*answer, match);
}

}  // namespace razuvod::engine::llm::tasks
