#pragma once

// The choice among the glossary terms that claim one recognised span: the model names the
// written form that fits the sentence, and its free-form answer is mapped onto a candidate by
// a bounded edit distance, so that an unrelated answer leaves the text as it was.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/message.hpp"
#include "runtime/clock.hpp"
#include "transcript_data/glossary/mistake_detection.hpp"

namespace razuvod::engine::llm::tasks {

struct SelectedTerm {
    // The match's text.
    std::string matched_text;
    // What replaces it: one candidate's surface, or the matched text itself.
    std::string selected_text;
    // Character positions of the match, end exclusive.
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const SelectedTerm&) const = default;
};

// Asks the model which candidate of `match` fits `text` (the whole text the match was found
// in), in one prompt framed by pauses, and maps its answer with parse_selected_term.
Result<SelectedTerm> select_best_match_term_internal(LLMImpl& llm, const rt::Clock& clock,
                                                     std::string_view text,
                                                     const GlossaryMatch& match);

Result<std::vector<Message>> get_message_for_select_best_match_term(LLMImpl& llm,
                                                                    std::string_view text,
                                                                    const GlossaryMatch& match);
// The system template's text as it stands (not rendered).
Result<std::string> get_system_prompt_for_select_best_match_term(LLMImpl& llm);
// The one user message: the user template rendered with "text" and "match" only.
Result<std::vector<Message>> build_select_best_match_term_user_message(std::string_view model,
                                                                       std::string_view text,
                                                                       const GlossaryMatch& match);

// The candidate the answer names: the only one it contains, else the nearest by edit distance
// when that is at most 30 % of the longer of the matched text and the candidate (rounded
// down); otherwise, and without candidates, the matched text. White space around the answer
// is ignored.
SelectedTerm parse_selected_term(std::string_view answer, const GlossaryMatch& match);

// The edit distance over Unicode scalar values, each insertion, deletion and substitution
// costing 1.
std::size_t levenshtein_distance(std::string_view a, std::string_view b);

}  // namespace razuvod::engine::llm::tasks
