/*
 * Builds the term list for one recognition by merging stored glossary names into the request's own
 * terms, and tells whether such a list holds a person name.
 */
#include "services/front/recognition_terms.hpp"

#include <algorithm>
#include <utility>

namespace razuvod::engine {
namespace {

bool steers_recognition(const GlossaryTerm& term) {
    return term.pos.kind == PartOfSpeech::Kind::PersonName ||
           term.pos.kind == PartOfSpeech::Kind::ProperNoun;
}

bool has_surface(const std::vector<GlossaryTerm>& terms, const std::string& surface) {
    return std::any_of(terms.begin(), terms.end(),
                       [&](const GlossaryTerm& term) { return term.surface == surface; });
}

}  // namespace

Result<std::optional<std::vector<GlossaryTerm>>> gather_recognition_terms(
    const std::optional<std::vector<GlossaryTerm>>& request_terms,
    const std::optional<GlossaryDatabaseEventSender>& glossary_database,
    const std::optional<std::vector<std::int64_t>>& glossary_group_ids, Location where) {
    // An absent request list stays absent here; past this point the result holds a list, even if
    // an empty one.
    if (!glossary_database) {
        return request_terms;
    }
    std::vector<GlossaryTerm> stored = RZ_TRY(get_terms_by_group(
        *glossary_database, glossary_group_ids.value_or(std::vector<std::int64_t>{}), where));
    std::vector<GlossaryTerm> terms = request_terms.value_or(std::vector<GlossaryTerm>{});
    for (GlossaryTerm& term : stored) {
        // Checked against the growing list, so a surface stored twice is added once, and a request
        // term wins over a stored one with the same surface.
        if (steers_recognition(term) && !has_surface(terms, term.surface)) {
            terms.push_back(std::move(term));
        }
    }
    return terms;
}

bool has_person_name(const std::optional<std::vector<GlossaryTerm>>& terms) {
    return terms && std::any_of(terms->begin(), terms->end(), [](const GlossaryTerm& term) {
               return term.pos.kind == PartOfSpeech::Kind::PersonName;
           });
}

}  // namespace razuvod::engine
