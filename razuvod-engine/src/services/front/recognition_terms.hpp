#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <vector>

#include "engine/event_loop/glossary_loop.hpp"
#include "error_stack/result.hpp"
#include "transcript_data/glossary/glossary_term.hpp"

namespace razuvod::engine {

// The glossary terms handed to the recogniser with one group: the request's terms, then the
// person names and proper nouns of the selected glossary groups whose surface is not in the
// list yet (byte for byte), in the database's order. Without a glossary database the
// request's terms alone, or none.
Result<std::optional<std::vector<GlossaryTerm>>> gather_recognition_terms(
    const std::optional<std::vector<GlossaryTerm>>& request_terms,
    const std::optional<GlossaryDatabaseEventSender>& glossary_database,
    const std::optional<std::vector<std::int64_t>>& glossary_group_ids,
    Location where = std::source_location::current());

// Whether a person name is among the terms: recognised text steered by one is not trusted as
// the next prompt.
bool has_person_name(const std::optional<std::vector<GlossaryTerm>>& terms);

}  // namespace razuvod::engine
