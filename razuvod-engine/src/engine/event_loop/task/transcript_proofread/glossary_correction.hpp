#pragma once

// The glossary pass of proofreading: spans of a recognised text that match a registered
// mistake of a glossary term left to the model are replaced by the written form the model
// picks among the candidate terms.

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_loop/glossary_loop.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// The text with the characters [start, end) (Unicode scalar values, not bytes) replaced by
// `replacement`.
std::string replace_characters(std::string_view text, std::size_t start, std::size_t end,
                               std::string_view replacement);

// Finds the matches of the groups' terms marked for the model in `text` and replaces each by
// the model's choice, from the match that ends last down, so the positions of the matches
// still to come stay valid. A match overlapping one already replaced is skipped without asking
// the model. A failed request is returned.
Result<std::string> correct_glossary_terms(const GlossaryDatabaseEventSender& glossary,
                                           const LLMEventSender& llm, std::string text,
                                           const std::vector<std::int64_t>& group_ids,
                                           Location where = std::source_location::current());

}  // namespace razuvod::engine
